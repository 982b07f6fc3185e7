// The one progress bar of a kvx command on stderr: percentage, rate and time left, drawn only
// when stderr is a terminal and kvx is not --quiet. A long export reports several passes, each
// from 0 to 100 (an erase and then the file system; the backup, its check, the writes and
// their checks): the bar takes each pass as its share of the whole, so that it runs once from
// 0 to 100 and never goes back. It receives the library's reports through the seam Keywiper's
// terminal view uses: a progress sink whose handle goes into the request record.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "frame/qda.h"
#include "host/forwarding_host.h"
#include "host/progress_sink.h"

namespace kvx::cli {

// The host kvx runs the library on: kvx has no windows, so every progress handle in its records
// is one of its sinks, on Windows too, whose host would send the reports to windows.
class SinkProgressHost final : public ForwardingHost {
  public:
    using ForwardingHost::ForwardingHost;
    void SetControlText(std::uint32_t window, std::u16string_view text) override {
        SinkSetText(window, text);
    }
    void SetProgressPosition(std::uint32_t window, int percent) override {
        SinkSetPosition(window, percent);
    }
    void PumpDialogMessages(std::uint32_t dialog) override { SinkPump(dialog); }
};

// The whole command's percentage from a pass's: `passes` passes, each an equal share; a pass
// ends when its percentage falls back. Never goes back, and stays below 100 until Finish.
class PassProgress {
  public:
    explicit PassProgress(int passes) : passes_(passes < 1 ? 1 : passes) {}
    // The whole percentage after a report of `percent` in the current pass.
    int Report(int percent);
    // The current pass is the command's last (an expected one was skipped): it fills the rest.
    void LastPass() { passes_ = std::min(passes_, pass_ + 1); }
    int Finish() { return overall_ = kFull; }
    int overall() const { return overall_; }

  private:
    static constexpr int kFull = 100;
    int passes_;
    int pass_ = 0;
    int lastInPass_ = 0;
    int overall_ = 0;
};

// The rate and time left, smoothed so that they settle instead of jumping with every report.
class RateEstimate {
  public:
    // totalBytes: the work 100 % stands for (0 when unknown: the rate is then in %/s).
    explicit RateEstimate(std::uint64_t totalBytes) : totalBytes_(totalBytes) {}
    // A new percentage `seconds` after the start.
    void Add(int percent, double seconds);
    // "12.5 MB/s, 0:42 left" ("3.0 %/s" without a byte total); empty until it can be said.
    std::string Text(int percent) const;

  private:
    std::uint64_t totalBytes_;
    double lastSeconds_ = 0;
    int lastPercent_ = 0;
    std::optional<double> perSecond_;  // smoothed percent per second
};

class ProgressBar {
  public:
    // passes: how many 0-100 passes the export reports (see PassProgress).
    ProgressBar(bool shown, std::string label, std::uint64_t totalBytes, int passes = 1);
    // Ends the line (also when the command ended early) and takes the handle out of the record.
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Puts the bar's handle into the record (nothing when the bar is not shown).
    void Into(QdaRequest& request);
    // The library's status text that opens the command's last pass: a pass the library leaves
    // out (a reset erases nothing where an engine re-keys the partition) then costs no jump.
    void LastPassAt(std::u16string text) { lastPassText_ = std::move(text); }
    // A report of the current pass (0 to 100).
    void Update(int percent);
    // kvx's own work: `done` of `total` units.
    void Done(std::uint64_t done, std::uint64_t total);
    // The command's work is complete: 100 %.
    void Finish();

  private:
    using Clock = std::chrono::steady_clock;
    void Draw(int overall);
    void Status(std::u16string_view text);

    bool shown_;
    std::string label_;
    PassProgress passes_;
    std::u16string lastPassText_;
    RateEstimate rate_;
    Clock::time_point start_ = Clock::now();
    std::optional<ScopedProgressSink> sink_;
    QdaRequest* request_ = nullptr;
    int drawn_ = -1;
};

}  // namespace kvx::cli
