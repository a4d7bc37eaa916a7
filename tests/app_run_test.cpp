// One run of the demo as every main makes it: what app::run does when the
// machine cannot start, and --stats told the run's summary and nothing else.
#include <gtest/gtest.h>

#include <string>

#include "app/run.h"
#include "app/stats.h"
#include "support.h"

namespace {

TEST(Run, AMachineThatCannotEnterItsDirectoryEndsTheRunWithStatus2) {
    test::TempDir dir;
    test::RecordingHost host;
    // An earlier run in the same process leaves nothing to the next one.
    pc::MachineConfig earlier;
    earlier.script.emplace();
    pc::machine().start(host, std::move(earlier));
    for (int i = 0; i < 3; ++i) pc::inportb(0x3DA);
    pc::machine().finish();

    app::StatsReporter stats;
    pc::MachineConfig config;
    config.directory = dir.file("missing");
    config.observers = {&stats};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(app::run(host, std::move(config)), 2);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("spritedemo: cannot run in " + dir.file("missing") + ": "), std::string::npos) << err;
    // The observers were still told that the run ended, before it began.
    EXPECT_NE(err.find("spritedemo: stats: 0 refreshes, 0 pictures shown"), std::string::npos) << err;
    EXPECT_TRUE(host.shown.empty());
}

// The numbers come from the summary alone: none of them is one a machine
// could have counted here.
TEST(Stats, TheLineSaysWhatTheRunSummarySays) {
    pc::RunSummary run;
    run.refresh = 9000;
    run.timing.refreshes = 8999;
    run.timing.pictures = 40;
    run.timing.intervals = 4;
    run.timing.seconds = 0.05;    // a mean of 12.5 ms
    run.timing.longest = 0.0142;  // 14.2 ms
    run.pictures_skipped = 15;
    run.cpu_seconds = 2.25;
    const std::string line =
        "spritedemo: stats: 8999 refreshes, 25 pictures shown, 15 skipped by the host; "
        "refresh interval mean 12.500 ms, longest 14.200 ms; CPU time 2.250 s\n";
    for (const bool completed : {true, false}) {
        SCOPED_TRACE(completed ? "finished" : "abandoned");
        app::StatsReporter stats;
        std::string error;
        ::testing::internal::CaptureStderr();
        if (completed)
            EXPECT_TRUE(stats.finish(run, error));
        else
            stats.abandon(run);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), line);
    }
}

}  // namespace
