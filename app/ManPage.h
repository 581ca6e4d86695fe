// SPDX-License-Identifier: MIT
// A man page written in roff (the man macros) from plain texts: the generators of hearthmark(1) and
// hearthmark-cli(1) say what goes where, this says how roff wants it.
#pragma once

#include <string>
#include <string_view>

namespace hm {

// Plain text as roff takes it: backslashes and dashes escaped, no line taken for a request.
std::string roffEscaped(std::string_view text);

class ManPage {
public:
    // `title` in capitals ("HEARTHMARK-CLI"); `source` names the program and its version.
    ManPage(const std::string& title, const std::string& source);

    void section(const std::string& name);
    void subsection(const std::string& name);
    // The NAME line: "program - summary".
    void name(const std::string& program, const std::string& summary);
    // The program in bold, then the rest of its synopsis.
    void synopsis(const std::string& program, const std::string& rest);
    // Line breaks in `text` are spaces: roff fills the paragraph.
    void paragraph(const std::string& text);
    // A tagged paragraph: `tag` in bold, `text` indented beneath it.
    void item(const std::string& tag, const std::string& text);

    // The FILES section, the same for the app and the command line: they share their directories and preferences.
    void launcherFiles();

    const std::string& str() const { return m_text; }

private:
    std::string m_text;
};

} // namespace hm
