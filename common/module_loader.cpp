/*
 * Maps the companion names a program uses to native files beside the program's real file, with a
 * compiled-in installed device library as the fallback. The device library is opened once and kept
 * in library_; each resource load opens its file anew.
 */
#include "common/module_loader.h"

#include <filesystem>
#include <system_error>

#include "common/program_names.h"
#include "frame/naming.h"

namespace kvx::ui {
namespace {

// The installed device library relative to the installed programs' folder (native installs).
#ifdef KVX_INSTALLED_LIBRARY
constexpr std::string_view kInstalledLibrary = KVX_INSTALLED_LIBRARY;
#else
// Left empty when no installed path is built in, which makes DeviceLibraryPath always answer the
// companion beside the program.
constexpr std::string_view kInstalledLibrary;
#endif

}  // namespace

std::string NativeModuleLoader::NativePath(std::u16string_view path) const {
    // Only the file name is kept: "E:\KVX.DLL" is looked for as "KVX.DLL" beside the program.
    return NativeCompanionPath(program_, FileNamePart(path));
}

std::string NativeModuleLoader::DeviceLibraryPath(std::u16string_view path) const {
    std::string beside = NativePath(path);
    std::error_code ec;
    // The error_code form keeps exists from throwing; an error counts as not there.
    if (kInstalledLibrary.empty() || std::filesystem::exists(beside, ec)) {
        return beside;
    }
    const std::filesystem::path installed =
        std::filesystem::path(std::u16string{program_}).parent_path() / kInstalledLibrary;
    // When neither file exists the companion path is returned, and the load fails there.
    return std::filesystem::exists(installed, ec) ? installed.string() : beside;
}

SymbolSource* NativeModuleLoader::LoadDeviceLibrary(std::u16string_view path) {
    // A failed Open leaves library_ null, so a later call tries again.
    if (!library_) {
        library_ = LoadedModule::Open(DeviceLibraryPath(path));
    }
    return library_.get();
}

std::unique_ptr<ResourceModule> NativeModuleLoader::LoadResources(std::u16string_view path) {
    return LoadResourceModule(NativePath(path));
}

}  // namespace kvx::ui
