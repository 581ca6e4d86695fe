// SPDX-License-Identifier: MIT
#include "foundation/CError.h"

#include <gtest/gtest.h>

#include <filesystem>

using hm::CError;

namespace {

struct Rendering {
    CError error;
    std::string description;
    std::string launchText;
    int ordinal;
};

void PrintTo(const Rendering& rendering, std::ostream* out) {
    *out << rendering.description;
}

class CErrorRenderings : public testing::TestWithParam<Rendering> {};

TEST_P(CErrorRenderings, DescriptionLaunchTextAndGenericDescription) {
    const auto& c = GetParam();
    EXPECT_EQ(c.error.description(), c.description);
    EXPECT_EQ(c.error.launchFailureText(), c.launchText);
    EXPECT_EQ(hm::launchFailureText(std::make_exception_ptr(c.error)), c.launchText);
    EXPECT_EQ(c.error.ordinal(), c.ordinal);
    EXPECT_EQ(hm::genericDescription(std::make_exception_ptr(c.error)),
              "The operation couldn\u2019t be completed. (Common.CError error " + std::to_string(c.ordinal) + ".)");
}

INSTANTIATE_TEST_SUITE_P(
    AllKinds, CErrorRenderings,
    testing::Values(
        Rendering{CError::networkError("timed out"), "Network Error: timed out", "Network Error: timed out", 0},
        Rendering{CError::encodingError("e"), "Encoding Error: e", "Encoding Error: e", 1},
        Rendering{CError::decodingError("d"), "Decoding Error: d", "Decoding Error: d", 2},
        Rendering{CError::filesystemError("f"), "Filesystem Error: f", "Filesystem Error: f", 3},
        Rendering{CError::stateError("s"), "State Error: s", "State Error: s", 4},
        Rendering{CError::sha1Error("aa", "bb"), "Sha1 Error: Expected aa but found bb",
                  "SHA1 Mismatch: Expected aa but found bb", 5},
        Rendering{CError::unknownVersion("1.7"), "1.7 is not a valid Minecraft version", "Unknown Version: 1.7", 6},
        Rendering{CError::unknownError("odd"), "Unknown Error: odd", "odd", 7},
        Rendering{CError::networkError(""), "Network Error: ", "Network Error: ", 0}),
    [](const testing::TestParamInfo<Rendering>& info) { return "Kind" + std::to_string(info.index); });

TEST(GenericDescription, PlatformFailuresKeepTheirOwnMessage) {
    const auto error = std::make_exception_ptr(hm::PlatformError("disk on fire"));
    EXPECT_EQ(hm::genericDescription(error), "disk on fire");
    EXPECT_EQ(hm::launchFailureText(error), "disk on fire");

    const std::filesystem::filesystem_error fsError("remove", "/x/y",
                                                    std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(hm::genericDescription(fsError), "Permission denied: \"/x/y\"");
}

} // namespace

namespace {

TEST(CErrorDetail, CarriesTheCauseWithoutChangingTheTexts) {
    CError error = CError::sha1Error("aa", "bb");
    error.addDetail("GET http://127.0.0.1/x").addDetail("");
    error.addDetail("HTTP status 500");
    EXPECT_EQ(error.detail(), "GET http://127.0.0.1/x; HTTP status 500");
    EXPECT_EQ(error.description(), "Sha1 Error: Expected aa but found bb");
    EXPECT_EQ(error.launchFailureText(), "SHA1 Mismatch: Expected aa but found bb");
    EXPECT_EQ(error, CError::sha1Error("aa", "bb")) << "the detail is not part of the value's identity";
    EXPECT_EQ(hm::failureCause(std::make_exception_ptr(error)),
              "Sha1 Error: Expected aa but found bb (GET http://127.0.0.1/x; HTTP status 500)");
    EXPECT_EQ(hm::failureCause(std::make_exception_ptr(CError::networkError("x"))), "Network Error: x");
    EXPECT_EQ(hm::failureCause(std::make_exception_ptr(std::runtime_error("disk on fire"))), "disk on fire");
}

TEST(CErrorDetail, TheBatchWrapperKeepsTheItemsCause) {
    const auto item = std::make_exception_ptr(
        CError::filesystemError("No space left on device").withDetail("writing /launcher/assets/objects/ab/abcd"));
    const CError wrapped = hm::networkErrorWrapping(item);
    EXPECT_EQ(wrapped.kind(), CError::Kind::networkError);
    EXPECT_EQ(wrapped.text(), "The operation couldn\u2019t be completed. (Common.CError error 3.)");
    EXPECT_EQ(wrapped.detail(), "Filesystem Error: No space left on device (writing /launcher/assets/objects/ab/abcd)");
}

TEST(CErrorDetail, URLsLoseQueryAndFragment) {
    EXPECT_EQ(hm::urlForDetail("https://s.example/api/auth/refresh?refreshToken=secret"),
              "https://s.example/api/auth/refresh");
    EXPECT_EQ(hm::urlForDetail("http://127.0.0.1/a#frag"), "http://127.0.0.1/a");
    EXPECT_EQ(hm::urlForDetail("http://127.0.0.1/plain"), "http://127.0.0.1/plain");
}

} // namespace
