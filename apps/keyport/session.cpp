/*
 * Builds the keyport session with three string ids for its base and installs a refresh callback
 * that runs the partition refresh.
 */
#include "apps/keyport/session.h"

#include "apps/keyport/keyport_strings.h"
#include "apps/keyport/partition_refresh.h"
#include "frame/config.h"

namespace kvx::keyport {

Session::Session(Host& hostIn, ui::View& viewIn, const ui::StringSource& stringsIn)
    : ProgramSession(hostIn, viewIn, stringsIn, {kStrCaption, kStrLoadLibrary, kStrFilePresent}) {
    // hostSystem is read each time refresh runs, so a later value set by OnVolume is used.
    refresh = [this] { return RefreshPartitions(host, Config(host, config), hostSystem); };
}

}  // namespace kvx::keyport
