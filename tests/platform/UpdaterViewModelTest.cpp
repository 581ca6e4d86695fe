// SPDX-License-Identifier: MIT
// The updater's view model: its flag mirrors the updater's, from false until the updater reports, and the last
// check's result waits for the UI's dialog.
#include "core/UpdaterViewModel.h"
#include "platform/AppcastUpdater.h"

#include "support/LoopbackServer.h"
#include "support/QtPrinting.h"
#include "support/RunTask.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace hm;

namespace {

// An updater whose flag the test sets, as Sparkle reports its own on Apple platforms.
class ReportingUpdater : public Updater {
public:
    // The initial value raises no signal, so a model can learn it only by asking.
    explicit ReportingUpdater(bool initial) : m_canCheck(initial) {}
    bool canCheckForUpdates() const override { return m_canCheck; }
    void checkForUpdates() override { ++checks; }
    void report(bool value) {
        // The flag is set before the signal goes out, because a slot that reads canCheckForUpdates
        // must get the new value. The signal is sent even when the value is the same as before,
        // which leaves it to the model to drop repeats.
        m_canCheck = value;
        emit canCheckForUpdatesChanged();
    }
    int checks = 0;

private:
    bool m_canCheck;
};

TEST(UpdaterViewModel, IsFalseUntilTheUpdaterReportsThenMirrorsEachValue) {
    auto owned = std::make_unique<ReportingUpdater>(false);
    // Taken before the move, as owned is null afterwards. The pointer stays good for as long as
    // the model keeps its updater.
    ReportingUpdater* updater = owned.get();
    UpdaterViewModel model(std::move(owned));
    std::vector<bool> seen;
    // Records what the model answers at the moment of its signal, so a signal sent before the
    // model's own value changed would show up as a wrong entry.
    QObject::connect(&model, &UpdaterViewModel::canCheckForUpdatesChanged,
                     [&] { seen.push_back(model.canCheckForUpdates()); });
    QCoreApplication::processEvents();
    EXPECT_FALSE(model.canCheckForUpdates());

    for (const bool value : {true, false, true, true, false}) {
        updater->report(value);
        EXPECT_EQ(model.canCheckForUpdates(), value);
    }
    // Five reports make four entries: the second true in a row changes nothing and raises no
    // signal.
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false}));

    model.checkForUpdates();
    EXPECT_EQ(updater->checks, 1);
}

TEST(UpdaterViewModel, TakesTheUpdatersCurrentValueFromTheEventLoop) {
    UpdaterViewModel model(std::make_unique<ReportingUpdater>(true));
    // The updater already says true, but the model does not take that over during construction; it
    // needs a turn of the event loop, which waitUntil provides.
    EXPECT_FALSE(model.canCheckForUpdates());
    EXPECT_TRUE(test::waitUntil([&] { return model.canCheckForUpdates(); }));
}

TEST(UpdaterViewModel, WithTheAppcastUpdaterIsFalseWhileACheckRunsAndKeepsTheResultForTheDialog) {
    test::LoopbackServer server;
    // The feed offers 2.0 and the updater is told that it is 1.0, so the check has to end with a
    // newer version and the item's link.
    server.serve("/appcast.xml", R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
<channel><item><title>Version 2.0</title><link>https://hearthmark.example/releases/2.0</link>
<sparkle:version>2.0</sparkle:version></item></channel></rss>)");
    UpdaterViewModel model(std::make_unique<AppcastUpdater>(QString::fromStdString(server.url("/appcast.xml")), "1.0"));
    int resultChanges = 0;
    QObject::connect(&model, &UpdaterViewModel::resultChanged, [&] { ++resultChanges; });
    EXPECT_FALSE(model.canCheckForUpdates());
    EXPECT_FALSE(model.resultPresented());
    ASSERT_TRUE(test::waitUntil([&] { return model.canCheckForUpdates(); }));

    model.checkForUpdates();
    // The flag is down as soon as checkForUpdates returns, with no turn of the event loop in
    // between.
    EXPECT_FALSE(model.canCheckForUpdates());
    EXPECT_FALSE(model.resultPresented());
    ASSERT_TRUE(test::waitUntil([&] { return model.resultPresented(); }));
    EXPECT_TRUE(model.canCheckForUpdates());
    // One signal for the whole check: starting it raises none, the arriving result raises the
    // first, and dismissing the dialog below the second.
    EXPECT_EQ(resultChanges, 1);
    EXPECT_EQ(model.resultTitle(), "A new version of Hearthmark is available");
    EXPECT_EQ(model.resultMessage(), "Hearthmark 2.0 is available; you have 1.0.");
    EXPECT_EQ(model.resultLink(), QUrl("https://hearthmark.example/releases/2.0"));

    model.setResultPresented(false); // the dialog's OK
    EXPECT_FALSE(model.resultPresented());
    EXPECT_EQ(resultChanges, 2);
}

TEST(UpdaterViewModel, WithoutAFeedStaysFalseAndACheckSaysWhy) {
    UpdaterViewModel model(std::make_unique<AppcastUpdater>(QString(), "1.0"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(model.canCheckForUpdates());
    // The model passes the call on although its flag is false, and the answer is a result with a
    // reason instead of silence.
    model.checkForUpdates();
    ASSERT_TRUE(test::waitUntil([&] { return model.resultPresented(); }));
    EXPECT_FALSE(model.canCheckForUpdates());
    EXPECT_EQ(model.resultTitle(), "Update checking is not available");
    EXPECT_EQ(model.resultMessage(), "This build of Hearthmark has no update feed configured.");
    EXPECT_TRUE(model.resultLink().isEmpty());
}

} // namespace
