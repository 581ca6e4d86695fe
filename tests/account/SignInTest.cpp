// SPDX-License-Identifier: MIT
// Reading the credentials out of a sign-in callback URL, and the redaction of what the texts may show.
#include "account/SignIn.h"
#include "account/CredentialRefresh.h"
#include "foundation/CError.h"

#include <gtest/gtest.h>

using namespace hm;

namespace {

// Feeds hand-made callback URLs to signInResultFromCallback and compares either the decoded record
// or the text of the CError it throws. withValue builds a URL around a value, and failure turns
// the throw into a string, so both outcomes can be checked for equality. The cases cover strict
// Base64, the reading of query items, error texts that must not quote credentials, and length
// bounds. The last two tests check the URLs made for starting a sign-in and for refreshing.
const SignInResult record{"0f3c", "Alex", "access-1234", "refresh-5678"};

// The value goes in unchanged, so callers percent-encode it first unless the raw form is what they
// test.
QString withValue(const QByteArray& value) {
    return "hearthmark://auth?signInResult=" + QString::fromLatin1(value);
}

std::string failure(const QString& url) {
    try {
        signInResultFromCallback(QUrl(url));
    } catch (const CError& e) {
        return e.description();
    }
    // Matches none of the expected texts, so a callback that is wrongly accepted fails the
    // comparison.
    return "no failure";
}

TEST(SignInCallback, StrictStandardBase64) {
    const QByteArray plain = record.encode().toBase64(); // carries "+" or "/" only by chance: check both forms
    EXPECT_EQ(signInResultFromCallback(QUrl(withValue(QUrl::toPercentEncoding(QString::fromLatin1(plain))))), record);
    struct Case {
        const char* name;
        QByteArray value;
    };
    // QByteArray::fromBase64 skips characters it does not know by default and would return bytes
    // for these values, so refusing them takes a stricter check.
    for (const auto& c : std::vector<Case>{{"space inside", "eyJp ZCI6"},
                                           {"URL-safe alphabet", "eyJp-_CI6"},
                                           {"padding inside", "ey=pZCI6"},
                                           {"three pads", "eyJpZ==="},
                                           {"not a multiple of four", "eyJpZCI"}}) {
        SCOPED_TRACE(c.name);
        const QString url = withValue(QUrl::toPercentEncoding(QString::fromLatin1(c.value)));
        // The text gives only the length after percent-decoding: "eyJpZCI" is reported as 7
        // characters.
        EXPECT_EQ(failure(url),
                  "Decoding Error: Failed to decode base-64: (" + std::to_string(c.value.size()) + " characters)");
    }
}

TEST(SignInCallback, PlusIsTakenLiterallyAndFirstItemsWin) {
    // A record whose Base64 holds "+": a literal "+" in the query is not a space.
    const SignInResult plus{"?>?", "Alex", "access-1234", "refresh-5678"};
    const QByteArray encoded = plus.encode().toBase64();
    // Guards the test's own premise. The JSON starts with {"id":"?>? and its third group of three
    // bytes, "?>, encodes to Ij8+, which supplies the plus sign.
    ASSERT_TRUE(encoded.contains('+') || encoded.contains('/'));
    // Not percent-encoded on purpose: the plus must survive the query parsing as it stands.
    EXPECT_EQ(signInResultFromCallback(QUrl(withValue(encoded), QUrl::TolerantMode)), plus);
    EXPECT_EQ(failure("hearthmark://auth?error_message=first&error_message=second"), "Unknown Error: first");
    // An item with no value at all does not count as the first one, so the second signInResult is
    // read.
    EXPECT_EQ(signInResultFromCallback(
                  QUrl("hearthmark://auth?signInResult&signInResult=" +
                       QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(record.encode().toBase64()))))),
              record);
}

TEST(SignInCallback, FailureTextsCarryNoPartOfTheCredentials) {
    // Broken JSON that begins like a record: the parser's quote of what it last read is left out.
    const QByteArray truncated = QByteArray(R"({"id":"0f3c","token":"access-1234)").toBase64();
    const std::string text = failure(withValue(QUrl::toPercentEncoding(QString::fromLatin1(truncated))));
    // rfind with position 0 can match only at the start, which makes this a prefix test. The
    // parser's own wording after it is left open.
    EXPECT_EQ(text.rfind("Decoding Error: Failed to decode SignInResult: dataCorrupted at (document root): The "
                         "given data was not valid JSON. ",
                         0),
              0u)
        << text;
    EXPECT_EQ(text.find("access-1234"), std::string::npos) << text;
    // Looks for the tail alone too, since a quote of the last characters read might hold only part
    // of the token.
    EXPECT_EQ(text.find("1234"), std::string::npos) << text;
    // The %0A becomes a newline, and with the 15 characters before it makes 16. That is a multiple
    // of four, so the length check alone would not refuse it.
    const std::string base64 = failure(withValue("YWNjZXNzLTEyMzQ%0A"));
    EXPECT_EQ(base64, "Decoding Error: Failed to decode base-64: (16 characters)");
    EXPECT_EQ(redactedSecret("refresh-5678"), "(12 characters)");
}

TEST(SignInCallback, WithoutAQueryThereIsNothingToRead) {
    EXPECT_EQ(failure("hearthmark://auth"), "Unknown Error: Unknown error");
    EXPECT_EQ(failure("hearthmark://auth?"), "Unknown Error: Unknown error");
}

// What the service sends reaches the game's command line and the refresh request: a field longer than any real
// one is refused at sign-in with a clear text, before anything is stored.
TEST(SignInCallback, FieldsOutOfBoundsAreRefused) {
    struct Case {
        const char* name;
        SignInResult result;
        std::string shown; // empty: accepted
    };
    const std::string longName(10 * 1024 * 1024, 'M');
    std::string accents;
    // Each é takes two bytes in UTF-8, so this name has 64 characters in 128 bytes. It is accepted
    // only if the bound counts characters.
    for (int i = 0; i < 64; ++i)
        accents += "\xc3\xa9";
    // Names and tokens are tried at their bound and one past it: 64 and 65, 16384 and 16385. A
    // refusal names the field, its length and the limit, but does not repeat the value.
    const std::vector<Case> cases = {
        {"sixteen characters", {"0f3c", "Alex_1234567890_", "access-1234", "refresh-5678"}, ""},
        {"64 characters", {"0f3c", std::string(64, 'a'), "access-1234", "refresh-5678"}, ""},
        {"64 characters of two bytes each", {"0f3c", accents, "access-1234", "refresh-5678"}, ""},
        {"65 characters",
         {"0f3c", std::string(65, 'a'), "access-1234", "refresh-5678"},
         "Decoding Error: The launcher service sent a player name of 65 characters; at most 64 are allowed."},
        {"10 MB name",
         {"0f3c", longName, "access-1234", "refresh-5678"},
         "Decoding Error: The launcher service sent a player name of 10485760 characters; at most 64 are allowed."},
        {"long profile id",
         {std::string(65, '0'), "Alex", "access-1234", "refresh-5678"},
         "Decoding Error: The launcher service sent a profile id of 65 characters; at most 64 are allowed."},
        {"long access token",
         {"0f3c", "Alex", std::string(16385, 't'), "refresh-5678"},
         "Decoding Error: The launcher service sent an access token of 16385 characters; at most 16384 are allowed."},
        {"long refresh token",
         {"0f3c", "Alex", "access-1234", std::string(16385, 'r')},
         "Decoding Error: The launcher service sent a refresh token of 16385 characters; at most 16384 are "
         "allowed."},
        {"tokens at the bound", {"0f3c", "Alex", std::string(16384, 't'), std::string(16384, 'r')}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString url = withValue(QUrl::toPercentEncoding(QString::fromLatin1(c.result.encode().toBase64())));
        if (c.shown.empty())
            EXPECT_EQ(signInResultFromCallback(QUrl(url)), c.result);
        else
            EXPECT_EQ(failure(url), c.shown);
    }
}

TEST(SignInCallback, StartURLHasOnlyTheState) {
    // The query already on the base URL is replaced, not extended: old=1 is gone from the result.
    EXPECT_EQ(signInStartURL(QUrl("https://example.test/api/auth/start?old=1"), "AB-CD").toString(),
              "https://example.test/api/auth/start?state=AB-CD");
}

TEST(CredentialRefreshURL, OneEncodedItem) {
    // An unescaped & would end the item early, and a bare + is read as a space by form decoders,
    // so both must be escaped.
    EXPECT_EQ(refreshRequestURL(QUrl("https://example.test/api/auth/refresh"), "a+b c&d").toEncoded(),
              "https://example.test/api/auth/refresh?refreshToken=a%2Bb%20c%26d");
    // Without an endpoint the result stays invalid instead of becoming a URL made of a query
    // alone.
    EXPECT_FALSE(refreshRequestURL(QUrl(), "token").isValid());
}

} // namespace
