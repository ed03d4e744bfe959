/*
 * Tests StartMode::fromArguments over a table of raw argument lists, each row giving the expected
 * host mode, NMH flag, browser-launch flag and minimized flag, and checks the bracketed text
 * listForm builds.
 */
#include <gtest/gtest.h>

#include "app/start_mode.h"

namespace korvessa {
namespace {

TEST(StartMode, FromRawArguments) {
    const struct {
        std::vector<std::string> args;
        bool host, nmh, browser, minimized;
    } cases[] = {
        {{}, false, false, false, false},
        {{"--nmh"}, true, true, false, false},
        {{"x", "/nmh"}, true, true, false, false},
        {{"chrome-extension://kbpgmfnlcjdhhaebkhgpmldoefhjnbcg/"}, true, false, true, false},
        {{"moz-extension://0b1c/"}, true, false, true, false},
        {{"--parent-window=0"}, true, false, true, false},
        {{"--NMH"}, false, false, false, false},
        {{"--nmh=1"}, false, false, false, false},
        {{"--minimized"}, false, false, false, true},
        {{"/minimized", "--nmh"}, true, true, false, true},
    };
    // The rows show exact, case-sensitive matching: "--NMH" and "--nmh=1" set nothing, while
    // "/nmh" counts like "--nmh" after other arguments; an extension origin or "--parent-window=0"
    // means a browser launch, which is host mode without the NMH flag.
    for (const auto& c : cases) {
        SCOPED_TRACE(StartMode::listForm(c.args));
        const StartMode m = StartMode::fromArguments(c.args);
        EXPECT_EQ(m.hostMode(), c.host);
        EXPECT_EQ(m.hasNmhFlag, c.nmh);
        EXPECT_EQ(m.launchedByBrowser, c.browser);
        EXPECT_EQ(m.minimized, c.minimized);
    }
    EXPECT_EQ(StartMode::listForm({"a", "b c"}), "[a, b c]");
    EXPECT_EQ(StartMode::listForm({}), "[]");
}

}  // namespace
}  // namespace korvessa
