// SPDX-License-Identifier: MIT
// The updater on Apple platforms: Sparkle's standard controller, which has its own feed (the bundle's SUFeedURL),
// schedule, signature checks and dialogs. This object only mirrors its flag and forwards the menu's action.
#import <Foundation/Foundation.h>
#import <Sparkle/Sparkle.h>

#include "platform/Updater.h"

namespace hm {
class SparkleUpdater;
}

// Receives the updater's "canCheckForUpdates" changes on whatever thread Sparkle makes them and hands each value to
// the owner on the main thread. `owner` is only read and cleared on the main thread.
@interface HMCanCheckObserver : NSObject {
@public
    hm::SparkleUpdater* owner;
}
@end

namespace hm {

class SparkleUpdater final : public Updater {
public:
    explicit SparkleUpdater(QObject* parent) : Updater(parent) {
        m_controller = [[SPUStandardUpdaterController alloc] initWithStartingUpdater:YES
                                                                     updaterDelegate:nil
                                                                  userDriverDelegate:nil];
        m_observer = [[HMCanCheckObserver alloc] init];
        m_observer->owner = this;
        [m_controller.updater addObserver:m_observer
                               forKeyPath:@"canCheckForUpdates"
                                  options:NSKeyValueObservingOptionInitial | NSKeyValueObservingOptionNew
                                  context:nullptr];
    }

    ~SparkleUpdater() override {
        [m_controller.updater removeObserver:m_observer forKeyPath:@"canCheckForUpdates" context:nullptr];
        m_observer->owner = nullptr; // values still queued for the main thread are dropped
    }

    bool canCheckForUpdates() const override { return m_canCheck; }

    void checkForUpdates() override { [m_controller checkForUpdates:nil]; }

    void setCanCheck(bool value) {
        if (value == m_canCheck)
            return;
        m_canCheck = value;
        emit canCheckForUpdatesChanged();
    }

private:
    SPUStandardUpdaterController* m_controller = nil;
    HMCanCheckObserver* m_observer = nil;
    bool m_canCheck = false;
};

std::unique_ptr<Updater> createSparkleUpdater(QObject* parent) {
    return std::make_unique<SparkleUpdater>(parent);
}

} // namespace hm

@implementation HMCanCheckObserver

- (void)observeValueForKeyPath:(NSString*)keyPath
                      ofObject:(id)object
                        change:(NSDictionary<NSKeyValueChangeKey, id>*)change
                       context:(void*)context {
    const bool value = [change[NSKeyValueChangeNewKey] boolValue];
    dispatch_async(dispatch_get_main_queue(), ^{
      if (self->owner)
          self->owner->setCanCheck(value);
    });
}

@end
