// QDAUpdateCDPart: replaces the content of the CD partition with a new ISO 9660 image. Everything
// is checked before the first write (image, room, stamp); the current content is saved to a backup
// file and verified; the data block carries the "update in progress" mark while the new image
// goes out, and the new size with the "done" mark only after the image was read back equal.
#include <algorithm>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "discovery/identify.h"
#include "frame/errors.h"
#include "frame/export_frame.h"
#include "frame/os_type.h"
#include "frame/qda.h"
#include "frame/request_text.h"
#include "host/text.h"
#include "media/cd_update.h"
#include "media/image_stamp.h"
#include "media/progress.h"
#include "media/writers.h"
#include "security/data_block.h"
#include "security/hdd_info.h"
#include "transport/vendor.h"
#include "transport/volume_control.h"

namespace kvx::media {
namespace {

// LogWrite records each failed step under this section, always with the value kFailed.
constexpr char16_t kWriteSection[] = u"onDoCDFSFormat()";
constexpr char16_t kFailed[] = u"Failed";

// New: the device's image stamp could not be read.

constexpr std::uint32_t kPiece = 128 * kSectorSize;
// Counted in sectors back from the medium's total sector count; Run reads the image stamp there.
constexpr std::uint32_t kStampFromEnd = 33;

// An open host file, closed on destruction.
class HostFile {
  public:
    // Passes kShareRead for read access and kShareNone for any other access. ok() is false when
    // Open returned kInvalidHandle.
    HostFile(Host& host, std::u16string_view path, std::uint32_t access, Disposition disposition)
        : host_(host),
          handle_(
              host.Open(path, access, access == kAccessRead ? kShareRead : kShareNone, disposition)
                  .handle) {}
    // Close is called even when the open failed.
    ~HostFile() { host_.Close(handle_); }
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;
    bool ok() const { return handle_ != kInvalidHandle; }
    std::optional<std::uint64_t> Size() { return host_.FileSize(handle_); }
    // Exactly data.size() bytes at offset; a short read fails.
    bool Read(std::uint64_t offset, std::span<std::uint8_t> data) {
        // got is empty on a host error. A short count also fails, because the backup check needs
        // every byte.
        const auto got = host_.ReadAt(handle_, offset, data);
        return got && *got == data.size();
    }
    // Up to data.size() bytes; the rest of data becomes zero (an image's last partial sector).
    std::optional<std::size_t> ReadPadded(std::uint64_t offset, std::span<std::uint8_t> data) {
        // Returns the count read. Callers test only that a count exists, so a short read at the
        // end of the file passes, e.g. 300 bytes into a one-sector span leave the rest of that
        // span zero.
        const auto got = host_.ReadAt(handle_, offset, data);
        if (got) {
            std::fill(data.begin() + static_cast<std::ptrdiff_t>(*got), data.end(),
                      std::uint8_t{0});
        }
        return got;
    }
    bool Write(std::uint64_t offset, std::span<const std::uint8_t> data) {
        return host_.WriteAt(handle_, offset, data);
    }

  private:
    Host& host_;
    HostHandle handle_;
};

// The CD area starts at sector 16 exactly when the secure partition's addresses are shifted.
std::uint32_t CdStart(const DeviceState& state, const MediumInfo& medium) {
    // A hard disk with chipFlag 0, or any nonzero chipListFlag, puts the CD area 16 sectors in;
    // otherwise it starts at 0. ReadMedium and WriteMedium add this offset to every sector number.
    return (medium.IsHardDisk() && state.chipFlag == 0) || state.chipListFlag != 0 ? 16 : 0;
}

// Rounds up, so 0 bytes give 0 sectors and one byte past a sector boundary adds a whole sector.
std::uint64_t Sectors(std::uint64_t bytes) {
    return (bytes + kSectorSize - 1) / kSectorSize;
}

// Holds what the steps share: the frame for state, request and log, the medium found by Run, the
// CD start offset, and the stamp when one was read. Sector numbers passed to ReadMedium and
// WriteMedium are relative to cdStart. The count is data.size() / kSectorSize cast to 16 bits, so
// data must be whole sectors and at most 65535 of them.
struct Update {
    ExportFrame& frame;
    MediumInfo medium;
    std::uint32_t cdStart = 0;
    std::optional<ImageStamp> stamp;

    DeviceState& state() { return frame.state(); }
    QdaRequest& request() { return frame.request(); }
    void LogWrite(std::u16string_view key) { frame.log().WriteIn(kWriteSection, key, kFailed); }
    bool ReadMedium(std::uint64_t sector, std::span<std::uint8_t> data) {
        return ReadWriteSectors(state(), static_cast<std::uint32_t>(cdStart + sector),
                                static_cast<std::uint16_t>(data.size() / kSectorSize), false, true,
                                data.data());
    }
    bool WriteMedium(std::uint64_t sector, std::span<const std::uint8_t> data) {
        return WriteSectorsWithRetry(state(), static_cast<std::uint32_t>(cdStart + sector),
                                     static_cast<std::uint16_t>(data.size() / kSectorSize), false,
                                     data.data());
    }
};

}  // namespace

// Saves cdSectors sectors of the CD area to backupPath, then reopens the file for reading and
// compares it piece by piece against a fresh read of the medium. Each failure sets one error
// through frame.Fail and returns false, and the backup file is not removed.
bool ReadCmpCDData(ExportFrame& frame, std::uint32_t cdStart, std::u16string_view backupPath,
                   std::uint64_t cdSectors) {
    // Only cdStart is used here; the medium and the stamp stay empty.
    Update u{frame, {}, cdStart, std::nullopt};
    Host& host = frame.host();
    ProgressReporter progress(host, u.request(), u"Verifying the data in the CD partition... ");
    progress.Report(0);
    const std::uint64_t bytes = cdSectors * kSectorSize;
    std::vector<std::uint8_t> medium(kPiece);
    {
        // The write handle lives in this block, so it is closed before the same path is opened for
        // reading.
        HostFile file(host, backupPath, kAccessWrite, Disposition::kCreateAlways);
        if (!file.ok()) {
            u.frame.Fail(kErrBackupWrite);
            return false;
        }
        // Moves whole kPiece steps (128 sectors) while that much remains, then one sector at a
        // time; e.g. 130 sectors go as one 128-sector step and two single-sector steps.
        for (std::uint64_t at = 0; at < bytes;) {
            const std::uint32_t n = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(bytes - at >= kPiece ? kPiece : kSectorSize, bytes - at));
            const auto piece = std::span(medium).first(n);
            if (!u.ReadMedium(at / kSectorSize, piece)) {
                // A single-sector step logs one text for whatever part of it failed.
                u.LogWrite(n == kPiece ? u"Reading 128 sector CD Data from the Media Failed"
                                       : u"Writing one sector CD Data to Hard Drive");
                u.frame.Fail(kErrBackupRead);
                return false;
            }
            if (!file.Write(at, piece)) {
                if (n == kSectorSize) {
                    u.LogWrite(u"Writing one sector CD Data to Hard Drive");
                }
                u.frame.Fail(kErrBackupWrite);
                return false;
            }
            progress.Update(at, bytes);
            at += n;
        }
    }
    HostFile file(host, backupPath, kAccessRead, Disposition::kOpenExisting);
    if (!file.ok()) {
        u.frame.Fail(kErrBackupCheck);
        return false;
    }
    progress.SetText(u"Verifying the backup image of the CD...");
    std::vector<std::uint8_t> saved(kPiece);
    for (std::uint64_t at = 0; at < bytes;) {
        // bytes is always a whole number of sectors, so the single-sector steps end exactly at
        // bytes.
        const std::uint32_t n = bytes - at >= kPiece ? kPiece : kSectorSize;
        const auto piece = std::span(medium).first(n);
        const auto back = std::span(saved).first(n);
        if (!file.Read(at, back)) {
            u.frame.Fail(kErrBackupCheck);
            return false;
        }
        if (!u.ReadMedium(at / kSectorSize, piece)) {
            u.LogWrite(u"Reading 128 sector CD Data from the Media Failed");
            u.frame.Fail(kErrBackupCheck);
            return false;
        }
        if (!std::equal(piece.begin(), piece.end(), back.begin())) {
            u.LogWrite(n == kPiece
                           ? u"Verifying 128 sector CD Data from the Media Failed with ISO Image"
                           : u"Verifying one sector CD Data from the Media Failed with ISO Image");
            u.frame.Fail(kErrBackupDiffers);
            return false;
        }
        progress.Update(at, bytes);
        at += n;
    }
    return true;
}

namespace {

// Streams an image file to the CD area (mode 0: the backup back; mode 1: the new image, then
// read back and compared). The last partial sector goes out zero-padded.
bool WriteISOData(Update& u, std::u16string_view path, int mode, bool stampIt) {
    Host& host = u.frame.host();
    // Mode 0 reads the backup, so a bad file is reported as a backup-check error; mode 1 reports
    // it as an image error.
    const std::uint8_t fileError = mode == 0 ? kErrBackupCheck : kErrImage;
    HostFile file(host, path, kAccessRead, Disposition::kOpenExisting);
    const std::optional<std::uint64_t> size = file.ok() ? file.Size() : std::nullopt;
    if (!size) {
        u.frame.Fail(fileError);
        return false;
    }
    // The restore's text also goes with every 100 % this writer reports.
    constexpr char16_t kRestoreText[] = u"Verifying the backup image restore...";
    ProgressReporter progress(host, u.request(),
                              mode == 0 ? kRestoreText : u"Writing the file(s) into CD media...");
    progress.Report(0);
    std::vector<std::uint8_t> piece(kPiece);
    std::optional<StampWriter> stamper;
    // A StampWriter exists only when stamping was requested and a stamp was read.
    if (stampIt && u.stamp) {
        stamper.emplace(*u.stamp);
    }
    const std::uint64_t bytes = *size;
    // The file size need not be whole sectors. The tail after the last full piece goes in
    // single-sector steps, and the final one is zero-padded, e.g. kPiece + 10 bytes go as one full
    // piece and one padded sector.
    for (std::uint64_t at = 0; at < bytes;) {
        const bool whole = bytes - at >= kPiece;
        const std::uint32_t n = whole ? kPiece : kSectorSize;
        const auto data = std::span(piece).first(n);
        if (!file.ReadPadded(at, data)) {
            u.frame.Fail(fileError);
            return false;
        }
        if (stamper) {
            // Only the bytes taken from the file go to the stamper, not the zero padding.
            stamper->Apply(
                data.first(static_cast<std::size_t>(std::min<std::uint64_t>(n, bytes - at))));
        }
        if (!u.WriteMedium(at / kSectorSize, data)) {
            u.LogWrite(whole ? u"Writing 128 sector CD Data to Hard Drive"
                             : u"Writing one sector CD Data to Hard Drive");
            // A failed 128-sector write and a failed single-sector write report different error
            // codes.
            u.frame.Fail(whole ? kErrMediumNotWritten : kErrImage);
            return false;
        }
        progress.Update(at, bytes);
        at += n;
    }
    progress.SetText(kRestoreText);
    progress.Report(100);
    // The restored backup is not read back here.
    if (mode == 0) {
        return true;
    }
    progress.SetText(u"Verifying data in the CD...");
    std::vector<std::uint8_t> back(kPiece);
    // A fresh StampWriter is built for the verify pass, so the expected data goes through the same
    // sequence of Apply calls as the written data.
    if (stampIt && u.stamp) {
        stamper.emplace(*u.stamp);
    }
    for (std::uint64_t at = 0; at < bytes;) {
        const bool whole = bytes - at >= kPiece;
        const std::uint32_t n = whole ? kPiece : kSectorSize;
        const auto expected = std::span(piece).first(n);
        const auto got = std::span(back).first(n);
        // The file is read a second time into the piece buffer, which the write pass reused for
        // every step.
        if (!file.ReadPadded(at, expected)) {
            u.frame.Fail(kErrImage);
            return false;
        }
        if (stamper) {
            stamper->Apply(
                expected.first(static_cast<std::size_t>(std::min<std::uint64_t>(n, bytes - at))));
        }
        if (!u.ReadMedium(at / kSectorSize, got)) {
            u.LogWrite(u"Reading 128 sector CD Data from the Media Failed");
            u.frame.Fail(kErrReadBack);
            return false;
        }
        if (!std::equal(expected.begin(), expected.end(), got.begin())) {
            u.LogWrite(whole
                           ? u"Verifying 128 sector CD Data from the Media Failed with ISO Image"
                           : u"Verifying one sector CD Data from the Media Failed with ISO Image");
            u.frame.Fail(kErrReadBack);
            return false;
        }
        progress.Update(at, bytes);
        at += n;
    }
    progress.SetText(kRestoreText);
    progress.Report(100);
    return true;
}

// Marks the data block: before the new image FF FD; after it FF F8 with the new sizes. The block
// goes back where it was found.
bool WriteUpdateCDpartDataBlk(Update& u, bool after) {
    DeviceState& state = u.state();
    QdaRequest& request = u.request();
    const DiagnosticLog& log = u.frame.log();
    if (LacksDriveHandle(state)) {
        u.frame.Fail(kErrNoDriveHandle);
        return false;
    }
    MediumInfo medium;
    // The medium is read again here rather than taken from u.medium.
    if (!GetHddInfo(state, log, request.errorCode, medium)) {
        u.frame.Fail(kErrNoCapacity);
        return false;
    }
    BlockRegion region;
    if (!LocateDataBlock(state, medium, region, request.errorCode)) {
        return false;
    }
    // A false from LocateDataBlock returns without a Fail call, while a located region without an
    // index is reported as a block that was not read.
    if (!region.index) {
        u.frame.Fail(kErrBlockNotRead);
        return false;
    }
    const std::span<std::uint8_t> image = region.Block();
    image[block::kCdMark] = 0xFF;
    if (!after) {
        image[block::kCdState] = 0xFD;
    } else {
        image[block::kCdState] = 0xF8;
        // cdSizeMb becomes a count of 512 blocks each. For cdSizeMb 10 that is 5120, stored as
        // minutes 5120 / 4500 = 1, seconds 620 / 75 = 8 and frames 5120 % 75 = 20.
        const std::uint32_t cdBlocks = request.cdSizeMb * 512;
        WriteBe32(image, block::kCdSectors, cdBlocks);
        WriteBe16(image, block::kCdMinutes, static_cast<std::uint16_t>(cdBlocks / 4500));
        image[block::kCdSeconds] = static_cast<std::uint8_t>((cdBlocks % 4500) / 75);
        image[block::kCdFrames] = static_cast<std::uint8_t>(cdBlocks % 75);
        WriteBe16(image, block::kSpareCdMb, request.spareCdMb);
    }
    // The log line names the absolute sector, place.start plus the index of the copy found, on
    // success and on failure alike.
    const bool ok = RewriteRegion(state, medium, region, request.errorCode);
    log.WriteIn(u"WriteUpdateCDpartDataBlk()",
                FormatText("%s 0x%x", "Writing update CD partition Data Block in Sector Number",
                           static_cast<unsigned>(region.place.start + *region.index)),
                ok ? u"Completed Successfully" : kFailed);
    return ok;
}

// Checks the drive, locks the volume on NT hosts, reads the medium and data block, and sizes the
// image against the room. It reads the stamp if asked, and only then starts writing.
bool Run(ExportFrame& frame, const QdaImageRequest& images, bool& locked) {
    QdaRequest& request = frame.request();
    DeviceState& state = frame.state();
    Host& host = frame.host();
    const DiagnosticLog& log = frame.log();
    if (!frame.CheckDrive(&IdentifyDevice)) {
        return false;
    }
    // Hub mode has no drive to lock or write through: the side channel is no path for an image.
    if (LacksDriveHandle(state)) {
        frame.Fail(kErrNoDriveHandle);
        return false;
    }
    host.SetProgressPosition(request.progressBar, 0);
    host.SetControlText(request.progressPercent, u"0");
    const char letter = static_cast<char>(request.driveLetter);
    if (state.osType == kOsNt4 || state.osType == kOsNt5OrLater) {
        if (!LockVolume(host, state.drive)) {
            log.Write(FormatText("%s %c:", "Device Lock", letter), kFail);
            frame.Fail(kErrNotLocked);
            return false;
        }
        // Set right after a successful lock and never cleared here, so QDAUpdateCDPart dismounts
        // and unlocks after every later return, failed or not.
        locked = true;
    }
    log.Write(FormatText("%s %c:", "OnCheckDrvLet()", letter), kPass);
    const std::u16string infoKey = FormatText("%s%s", "Calling", "qdaGetHDDInfo()");
    log.Write(infoKey, kPass);
    Update u{frame, {}, 0, std::nullopt};
    if (!GetHddInfo(state, log, request.errorCode, u.medium)) {
        log.Write(infoKey, kFail);
        frame.Fail(kErrNoCapacity);
        return false;
    }
    // The media type is handed back in the request even when later steps fail.
    request.mediaType = u.medium.mediaType;
    u.cdStart = CdStart(state, u.medium);

    BlockRegion region;
    if (!LocateDataBlock(state, u.medium, region, request.errorCode)) {
        return false;
    }
    if (!region.index) {
        frame.Fail(kErrBlockNotRead);
        return false;
    }
    const auto block = std::as_const(region).Block();
    // The current size is truncated to whole megabytes, so any remainder below a megabyte is
    // dropped before cdSectors is derived from it.
    request.cdSizeMb = ReadBe32(block, block::kCdSectors) / kCdBlocksPerMb;
    // The secure partition's start in sectors; 0 turns off the third limit below.
    const std::uint64_t secureStart = ReadBe32(block, block::kFirstStart);
    const std::uint64_t cdSectors = std::uint64_t{request.cdSizeMb} * kSectorsPerMb;
    log.Write(FormatText("%s %x", "Number of CDSectors", static_cast<unsigned>(cdSectors)), kPass);
    // A zero size returns false without a Fail call.
    if (cdSectors == 0) {
        return false;
    }

    const std::u16string imagePath =
        ReadFixedUtf16(images.imagePath, std::extent_v<decltype(images.imagePath)>);
    const std::u16string backupPath =
        ReadFixedUtf16(images.backupPath, std::extent_v<decltype(images.backupPath)>);
    std::uint64_t imageBytes = 0;
    {
        // The image is opened only for its size, and it is closed before any writing.
        HostFile image(host, imagePath, kAccessRead, Disposition::kOpenExisting);
        const auto size = image.ok() ? image.Size() : std::nullopt;
        if (!size) {
            frame.Fail(kErrImage);
            return false;
        }
        imageBytes = *size;
    }
    // Room: the image within the CD area and the spare megabytes the caller gives (its copy of
    // the block's bytes 104-105), never into the secure partition.
    const std::int64_t room = static_cast<std::int64_t>(cdSectors) +
                              (std::int64_t{request.spareCdMb} - 1) * kSectorsPerMb;
    // The image's whole megabytes plus one, so an image of exactly 2 MB takes 3.
    const std::uint64_t newMb = imageBytes / kBytesPerMb + 1;
    // Three limits apply: the image's sectors within the old area plus spareCdMb - 1 megabytes,
    // newMb within the old size plus the spare, and the new area no larger than secureStart when
    // that is set. With cdSizeMb 10, spareCdMb 5 and a 12.5 MB image, newMb is 13, which is within
    // 15, and the image needs 12.5 of the 14 MB of room.
    if (static_cast<std::int64_t>(Sectors(imageBytes)) > room ||
        std::uint64_t{request.cdSizeMb} + request.spareCdMb < newMb ||
        (secureStart != 0 && newMb * kSectorsPerMb > secureStart)) {
        frame.Fail(kErrOutOfRange);
        return false;
    }
    // Saved before cdSizeMb takes the new size, because the backup must cover the old area.
    const std::uint32_t oldCdMb = request.cdSizeMb;
    // The spare shrinks by exactly what the CD area grows, so 10 + 5 - 13 leaves 2. The second
    // limit above keeps this from going below zero.
    request.spareCdMb = static_cast<std::uint16_t>(request.cdSizeMb + request.spareCdMb - newMb);
    request.cdSizeMb = static_cast<std::uint32_t>(newMb);
    // Read only for stampImage 1 on a hard disk. A failed read stops before anything is written.
    if (images.stampImage == 1 && u.medium.IsHardDisk()) {
        ImageStamp stamp;
        if (!ReadImageStamp(state, u.medium.aesEngine, u.medium.totalSectors - kStampFromEnd,
                            stamp)) {
            frame.Fail(kErrNoStamp);
            return false;
        }
        u.stamp = stamp;
    }

    // Nothing was written so far.
    log.Write(FormatText("%s%s", "Calling", "ReadCmpCDData()"), kPass);
    if (!ReadCmpCDData(frame, u.cdStart, backupPath, std::uint64_t{oldCdMb} * kSectorsPerMb)) {
        log.Write(FormatText("%s%s", "Calling", "ReadCmpCDData()"), kFail);
        return false;
    }
    const std::u16string restoreKey = u"CallingWriteISOData() For Backup ISO image " + backupPath;
    log.Write(restoreKey, kPass);
    // Writes the just-verified backup over the same sectors before the data block is marked.
    if (!WriteISOData(u, backupPath, 0, false)) {
        log.Write(restoreKey, kFail);
        return false;
    }
    log.Write(u"Check PartitionSize", kPass);
    log.Write(FormatText("%s%s", "Calling", "WriteUpdateCDpartDataBlk()"), kPass);
    // Sets the in-progress state before the new image goes out; a failure here stops before the
    // image is written.
    if (!WriteUpdateCDpartDataBlk(u, false)) {
        frame.Fail(kErrRewriteFailed);
        log.Write(u"WriteUpdateCDpartDataBlk() before update CD", kFail);
        return false;
    }
    const std::u16string writeKey = u"CallingWriteISOData() For new ISO image " + imagePath;
    log.Write(writeKey, kPass);
    // Stamping is on exactly when a stamp was read above.
    if (!WriteISOData(u, imagePath, 1, u.stamp.has_value())) {
        log.Write(writeKey, kFail);
        return false;
    }
    // The new sizes and the done state are written only after the read-back matched.
    const bool ok = WriteUpdateCDpartDataBlk(u, true);
    if (!ok) {
        frame.Fail(kErrRewriteFailed);
    }
    log.Write(u"WriteUpdateCDpartDataBlk() after update CD", ok ? kPass : kFail);
    return ok;
}

}  // namespace
}  // namespace kvx::media

using namespace kvx;

// Returns 0 for a null request; otherwise frame.Finish decides the result. A null images fails
// after Begin without running the update.
KVX_API int KVX_CALL QDAUpdateCDPart(QdaRequest* request, QdaImageRequest* images) {
    if (request == nullptr) {
        return 0;
    }
    ExportFrame frame(*request, u"QDAUpdateCDPart()");
    bool locked = false;
    bool ok = frame.Begin() && images != nullptr && media::Run(frame, *images, locked);
    DeviceState& state = frame.state();
    // Unlocking runs whatever ok is. Its failure only records kErrUnlockVolume through
    // SetErrorOnce and does not change ok.
    if (locked && !DismountAndUnlock(frame.host(), state.drive)) {
        SetErrorOnce(request->errorCode, kErrUnlockVolume);
    }
    return frame.Finish(ok);
}
