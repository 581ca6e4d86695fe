// SPDX-License-Identifier: MIT
#include "core/VersionRows.h"

#include <gtest/gtest.h>

using namespace hm;

namespace {

// Release 1.2 and snapshot 1.3-pre are the latest; 1.3-pre is the newest of all.
VersionManifest manifest() {
    auto entry = [](std::string id, int day) {
        return VersionManifest::VersionMetadata{
            id, "release", {}, Timestamp(std::chrono::days(day)), "https://example.invalid/" + id, ""};
    };
    return {{"1.2", "1.3-pre"}, {entry("1.3-pre", 40), entry("1.2", 30), entry("1.1", 20), entry("1.0", 10)}};
}

std::vector<std::string> titles(const std::vector<VersionType>& favorites) {
    std::vector<std::string> out;
    for (const auto& row : orderedVersionRows(manifest(), favorites))
        out.push_back(versionRowTitle(row.pair) + (row.favorite ? " *" : ""));
    return out;
}

TEST(VersionRowsTest, FavouritesFirstThenLatestThenNewest) {
    using V = std::vector<std::string>;
    const struct {
        const char* name;
        std::vector<VersionType> favorites;
        V expected;
    } cases[] = {
        {"default favourites",
         {VersionType::release()},
         V{"Latest Release (1.2) *", "Latest Snapshot (1.3-pre)", "1.1", "1.0"}},
        {"none: the newer snapshot leads", {}, V{"Latest Snapshot (1.3-pre)", "Latest Release (1.2)", "1.1", "1.0"}},
        {"a plain version above the latest ones",
         {VersionType::custom("1.0")},
         V{"1.0 *", "Latest Snapshot (1.3-pre)", "Latest Release (1.2)", "1.1"}},
        {"favourites keep their own order rule",
         {VersionType::custom("1.0"), VersionType::custom("1.1")},
         V{"1.1 *", "1.0 *", "Latest Snapshot (1.3-pre)", "Latest Release (1.2)"}},
        {"symbolic favourite before a custom one",
         {VersionType::custom("1.1"), VersionType::snapshot()},
         V{"Latest Snapshot (1.3-pre) *", "1.1 *", "Latest Release (1.2)", "1.0"}},
        {"the latest release's own id is not its row",
         {VersionType::custom("1.2")},
         V{"Latest Snapshot (1.3-pre)", "Latest Release (1.2)", "1.1", "1.0"}},
        {"an unknown favourite changes nothing",
         {VersionType::custom("9.9")},
         V{"Latest Snapshot (1.3-pre)", "Latest Release (1.2)", "1.1", "1.0"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(titles(c.favorites), c.expected) << c.name;
}

TEST(VersionRowsTest, ReleaseThatIsAlsoTheSnapshotShowsBoth) {
    VersionManifest m = manifest();
    m.latest.snapshot = "1.2";
    const auto rows = orderedVersionRows(m, {});
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(versionRowTitle(rows[0].pair), "Latest Release (1.2)");
    EXPECT_EQ(versionRowTitle(rows[1].pair), "Latest Snapshot (1.2)");
}

} // namespace
