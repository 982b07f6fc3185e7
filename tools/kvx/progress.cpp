/*
 * Turns the library's per-pass percentages into one bar on stderr. ProgressBar gets reports
 * through a progress sink whose handle Into puts in the request record. Each report goes through
 * PassProgress, which maps it to the whole command's percentage, and then to Draw, which feeds
 * RateEstimate and rewrites the line. A status text equal to the one given to LastPassAt makes the
 * current pass the last. The destructor takes the handles out of the record and ends the line.
 */
#include "tools/kvx/progress.h"

#include <algorithm>
#include <cstdio>

#include "host/sectors.h"

namespace kvx::cli {
namespace {

constexpr int kBarCells = 30;
constexpr int kFullPercent = 100;
// No rate is shown before this much time: the first reports come too fast to mean anything.
constexpr double kFirstRateSeconds = 0.05;
// Weight of a new measurement in the smoothed rate.
constexpr double kSmoothing = 0.2;
constexpr int kSecondsPerMinute = 60;

}  // namespace

int PassProgress::Report(int percent) {
    percent = std::clamp(percent, 0, kFull);
    // A percentage lower than the last one in this pass means a new pass has begun.
    if (percent < lastInPass_) {
        ++pass_;
    }
    lastInPass_ = percent;
    // Passes beyond the expected count stay in the last pass's share.
    const int pass = std::min(pass_, passes_ - 1);
    // With 3 passes, 50 % in the second pass (pass 1) gives (100 + 50) / 3 = 50 overall.
    const int whole = (pass * kFull + percent) / passes_;
    // 100 % is said once the command is done, not when one pass ends.
    overall_ = std::max(overall_, std::min(whole, kFull - 1));
    return overall_;
}

void RateEstimate::Add(int percent, double seconds) {
    if (seconds < kFirstRateSeconds) {
        return;
    }
    // The first rate is the average since the start.
    if (!perSecond_) {
        perSecond_ = percent / seconds;
    } else if (seconds > lastSeconds_ && percent > lastPercent_) {
        const double now = (percent - lastPercent_) / (seconds - lastSeconds_);
        // Moves a fifth of the way to the new rate: from 2 %/s, a new 4 %/s gives 2 + 0.2 × 2 =
        // 2.4.
        perSecond_ = *perSecond_ + kSmoothing * (now - *perSecond_);
    } else {
        return;
    }
    lastSeconds_ = seconds;
    lastPercent_ = percent;
}

std::string RateEstimate::Text(int percent) const {
    if (!perSecond_ || *perSecond_ <= 0) {
        return {};
    }
    char text[64];
    // Percent per second times the bytes one percent stands for, in MB. At 10 %/s with a 200 MB
    // total, that is 20 MB/s.
    if (totalBytes_ != 0) {
        std::snprintf(text, sizeof text, "%.1f MB/s",
                      *perSecond_ * static_cast<double>(totalBytes_) / kFullPercent /
                          static_cast<double>(kBytesPerMb));
    } else {
        std::snprintf(text, sizeof text, "%.1f %%/s", *perSecond_);
    }
    std::string result = text;
    if (percent < kFullPercent) {
        // Remaining percent over the rate, rounded to whole seconds: 40 % left at 0.5 %/s is 80 s,
        // shown as 1:20.
        const auto left = static_cast<long>((kFullPercent - percent) / *perSecond_ + 0.5);
        std::snprintf(text, sizeof text, ", %ld:%02ld left", left / kSecondsPerMinute,
                      left % kSecondsPerMinute);
        result += text;
    }
    return result;
}

ProgressBar::ProgressBar(bool shown, std::string label, std::uint64_t totalBytes, int passes)
    : shown_(shown), label_(std::move(label)), passes_(passes), rate_(totalBytes) {
    if (shown_) {
        // Both callbacks capture this. Copying is deleted, which also leaves the class without a
        // move, so the object they point at never changes.
        sink_.emplace(ProgressSink{[this](std::u16string_view text) { Status(text); },
                                   [this](int percent) { Update(percent); },
                                   {},
                                   {}});
    }
}

ProgressBar::~ProgressBar() {
    // The record must not keep naming a sink that ends with this bar.
    if (request_ != nullptr) {
        request_->progressBar = 0;
        request_->progressStatus = 0;
    }
    // drawn_ is still -1 when nothing was drawn, and then there is no line to end.
    if (shown_ && drawn_ >= 0) {
        std::fputs("\n", stderr);
        std::fflush(stderr);
    }
}

void ProgressBar::Into(QdaRequest& request) {
    if (sink_) {
        // The same handle serves both the text reports and the position reports.
        request.progressBar = sink_->handle();
        request.progressStatus = sink_->handle();
        request_ = &request;
    }
}

void ProgressBar::Update(int percent) {
    Draw(passes_.Report(percent));
}

void ProgressBar::Status(std::u16string_view text) {
    // Only a text set by LastPassAt can match: while it is empty, nothing ends the passes early.
    if (!lastPassText_.empty() && text == lastPassText_) {
        passes_.LastPass();
    }
}

void ProgressBar::Done(std::uint64_t done, std::uint64_t total) {
    // A total of 0 reports nothing, which also avoids dividing by zero.
    if (total != 0) {
        Update(static_cast<int>(done * kFullPercent / total));
    }
}

void ProgressBar::Finish() {
    Draw(passes_.Finish());
}

void ProgressBar::Draw(int overall) {
    // A repeated percentage causes no redraw and adds no rate sample.
    if (!shown_ || overall == drawn_) {
        return;
    }
    drawn_ = overall;
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    rate_.Add(overall, seconds);
    // 50 % fills 15 of the 30 cells.
    const int filled = overall * kBarCells / kFullPercent;
    const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                            std::string(static_cast<std::size_t>(kBarCells - filled), '.');
    const std::string rate = rate_.Text(overall);
    // Back to the line's start, then clear what a longer line left.
    std::fprintf(stderr, "\r%s [%s] %3d%%%s%s\x1b[K", label_.c_str(), bar.c_str(), overall,
                 rate.empty() ? "" : "  ", rate.c_str());
    std::fflush(stderr);
}

}  // namespace kvx::cli
