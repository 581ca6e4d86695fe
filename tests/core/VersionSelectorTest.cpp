// SPDX-License-Identifier: MIT
#include "core/VersionSelector.h"

#include <gtest/gtest.h>

using namespace hm;

namespace {

VersionManifest::VersionMetadata entry(std::string id) {
    return {id, "release", {}, {}, "https://example.invalid/" + id, ""};
}

TEST(VersionSelectorTest, NamesFindTheRowTheListShows) {
    // Release 1.2 and snapshot 1.3-pre are the latest; "release" is also an id here, and 1.0 is listed twice.
    const VersionManifest manifest{{"1.2", "1.3-pre"},
                                   {entry("1.3-pre"), entry("1.2"), entry("release"), entry("1.0"), entry("1.0")}};
    const struct {
        const char* name;
        std::optional<VersionType> version;
        std::string id;
    } cases[] = {
        {"release", VersionType::release(), "1.2"},
        {"snapshot", VersionType::snapshot(), "1.3-pre"},
        {"1.2", VersionType::release(), "1.2"}, // the latest release's id names its symbolic row
        {"1.3-pre", VersionType::snapshot(), "1.3-pre"},
        {"1.0", VersionType::custom("1.0"), "1.0"},
        {"1.1", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"Release", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto row = findVersionRow(manifest, c.name);
        ASSERT_EQ(row.has_value(), c.version.has_value()) << c.name;
        if (!row)
            continue;
        EXPECT_EQ(row->version, *c.version) << c.name;
        EXPECT_EQ(row->metadata.id, c.id) << c.name;
    }
}

TEST(VersionSelectorTest, WithoutTheLatestEntriesTheSymbolicNamesFindNothing) {
    const VersionManifest manifest{{"9.9", "9.9-pre"}, {entry("1.0")}};
    EXPECT_FALSE(findVersionRow(manifest, "release"));
    EXPECT_FALSE(findVersionRow(manifest, "snapshot"));
    EXPECT_EQ(findVersionRow(manifest, "1.0")->version, VersionType::custom("1.0"));
}

} // namespace
