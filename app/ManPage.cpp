// SPDX-License-Identifier: MIT
#include "ManPage.h"

namespace hm {

// Builds roff source by appending to one string, in the order of the calls; the constructor writes
// the .TH line, so it comes first. Running text passes through filled(), which joins its lines,
// and macro arguments through quoted(), which builds on it. Both end in roffEscaped(), so the
// methods take plain text and add the roff themselves.
std::string roffEscaped(std::string_view text) {
    std::string out;
    bool lineStart = true;
    for (const char c : text) {
        // The zero-width \& keeps a leading dot or apostrophe from starting a request: ".conf"
        // becomes "\&.conf".
        if (lineStart && (c == '.' || c == '\''))
            out += "\\&";
        lineStart = c == '\n';
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    return out;
}

namespace {

// Line breaks go before escaping, so only the first character can still stand at a line start.
std::string filled(std::string text) {
    for (auto& c : text)
        if (c == '\n')
            c = ' ';
    return roffEscaped(text);
}

// A macro's argument in double quotes; roff has no escape for a quote inside one.
std::string quoted(const std::string& text) {
    std::string out = filled(text);
    for (auto& c : out)
        if (c == '"')
            c = '\'';
    return "\"" + out + "\"";
}

} // namespace

ManPage::ManPage(const std::string& title, const std::string& source) {
    m_text = ".TH " + quoted(title) + " 1 \"\" " + quoted(source) + " \"User Commands\"\n";
}

void ManPage::section(const std::string& name) {
    m_text += ".SH " + quoted(name) + "\n";
}

void ManPage::subsection(const std::string& name) {
    m_text += ".SS " + quoted(name) + "\n";
}

void ManPage::name(const std::string& program, const std::string& summary) {
    m_text += filled(program) + " \\- " + filled(summary) + "\n";
}

void ManPage::synopsis(const std::string& program, const std::string& rest) {
    m_text += ".B " + quoted(program) + "\n" + filled(rest) + "\n";
}

void ManPage::paragraph(const std::string& text) {
    m_text += ".PP\n" + filled(text) + "\n";
}

void ManPage::item(const std::string& tag, const std::string& text) {
    // .TP takes the line after it as the tag, so .B must follow directly.
    m_text += ".TP\n.B " + quoted(tag) + "\n" + filled(text) + "\n";
}

void ManPage::launcherFiles() {
    section("FILES");
    item("~/.local/share/quillhaven", "the launcher directory: versions, libraries, assets and Java runtimes");
    item("~/.local/share/minecraft", "the game directory");
    item("~/.config/Hearthmark/Hearthmark.conf", "the preferences: favourites and the memory setting");
    paragraph("The refresh token of a sign-in is kept in the secure store (the Secret Service), never in a file.");
}

} // namespace hm
