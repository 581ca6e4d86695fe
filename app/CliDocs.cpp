// SPDX-License-Identifier: MIT
// The texts made from the command table: --help, the man page hearthmark-cli(1) and the shell completions, so that
// none of them can name a command or an option the others do not.
#include "Cli.h"
#include "ManPage.h"

#include <set>
#include <sstream>

namespace hm::cli {

namespace {

const char* versionNote = "VERSION is a version id, \"release\" for the latest release or \"snapshot\" for the latest "
                          "snapshot.";

std::string optionLabel(const OptionSpec& option) {
    std::string label;
    for (const auto& name : option.names)
        label += (label.empty() ? "" : ", ") + std::string(name.size() == 1 ? "-" : "--") + name.toStdString();
    if (!option.valueName.isEmpty())
        label += " " + option.valueName.toStdString();
    return label;
}

// "  LABEL   help", the help's further lines under its first.
std::string optionLines(const std::vector<OptionSpec>& options, size_t gap) {
    size_t width = 0;
    for (const auto& option : options)
        if (!option.hidden)
            width = std::max(width, optionLabel(option).size() + gap);
    std::string out;
    for (const auto& option : options) {
        if (option.hidden)
            continue;
        std::string label = optionLabel(option);
        label.resize(width, ' ');
        std::string help = option.help;
        for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1))
            help.insert(at + 1, std::string(width + 2, ' '));
        out += "  " + label + help + "\n";
    }
    return out;
}

std::string globalOptionsHelp() {
    return "Options for every command:\n" + optionLines(globalOptionTable(), 2);
}

// Every word of a command line the shells complete: commands, the options, the argument values.
std::string words(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& word : list)
        out += (out.empty() ? "" : " ") + word;
    return out;
}

std::vector<std::string> optionNames(const std::vector<OptionSpec>& options) {
    std::vector<std::string> out;
    for (const auto& option : options)
        if (!option.hidden)
            for (const auto& name : option.names)
                out.push_back((name.size() == 1 ? "-" : "--") + name.toStdString());
    return out;
}

// Text inside single quotes of a shell word.
std::string singleQuoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : c == '\n' ? std::string(" ") : std::string(1, c);
    return out + "'";
}

std::string bashCompletion() {
    const auto& commands = commandTable();
    std::vector<std::string> commandNames;
    for (const auto& command : commands)
        commandNames.push_back(command.name);
    std::vector<OptionSpec> valued; // every option that takes a value, once
    std::set<std::string> seen;
    auto collect = [&](const std::vector<OptionSpec>& options) {
        for (const auto& option : options)
            if (!option.valueName.isEmpty() && seen.insert(option.names.last().toStdString()).second)
                valued.push_back(option);
    };
    collect(globalOptionTable());
    for (const auto& command : commands)
        collect(command.options);

    std::ostringstream out;
    out << "# bash completion for hearthmark-cli\n"
           "_hearthmark_cli() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    local command= position=0 i word\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        word=${COMP_WORDS[i]}\n"
           "        case $word in\n";
    std::string takesValue;
    for (const auto& option : valued)
        takesValue += (takesValue.empty() ? "" : "|") + std::string("--") + option.names.last().toStdString();
    out << "        " << takesValue << ") ((i++)) ;;\n"
        << "        -*) ;;\n"
           "        *) if [[ -z $command ]]; then command=$word; else ((position++)); fi ;;\n"
           "        esac\n"
           "    done\n"
           "    case $prev in\n";
    for (const auto& option : valued) {
        out << "    --" << option.names.last().toStdString() << ") ";
        if (option.file)
            out << "COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
        else if (!option.words.empty())
            out << "COMPREPLY=($(compgen -W " << singleQuoted(words(option.words)) << " -- \"$cur\")); return ;;\n";
        else
            out << "return ;;\n";
    }
    out << "    esac\n"
           "    local global="
        << singleQuoted(words(optionNames(globalOptionTable())))
        << "\n"
           "    if [[ -z $command ]]; then\n"
           "        COMPREPLY=($(compgen -W \"" +
               words(commandNames) +
               " help $global\" -- \"$cur\"))\n"
               "        return\n"
               "    fi\n"
               "    local options= values=\n"
               "    case $command in\n";
    for (const auto& command : commands) {
        out << "    " << command.name << ")\n"
            << "        options=" << singleQuoted(words(optionNames(command.options))) << "\n"
            << "        case $position in\n";
        for (size_t i = 0; i < command.arguments.size(); ++i) {
            const auto& argument = command.arguments[i];
            out << "        " << i << ") ";
            if (argument.file)
                out << "COMPREPLY=($(compgen -f -- \"$cur\")) ;;\n";
            else
                out << "values=" << singleQuoted(words(argument.words)) << " ;;\n";
        }
        out << "        esac ;;\n";
    }
    out << "    help) values=\"" << words(commandNames) << "\" ;;\n"
        << "    esac\n"
           "    if [[ $cur == -* ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$options $global\" -- \"$cur\"))\n"
           "    elif [[ -n $values ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$values\" -- \"$cur\"))\n"
           "    fi\n"
           "}\n"
           "complete -F _hearthmark_cli hearthmark-cli\n";
    return out.str();
}

// A zsh _arguments description: no brackets or colons of its own.
std::string zshText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '[' || c == ']')
            out += '\\';
        out += c == '\n' ? ' ' : c == '\'' ? '`' : c == ':' ? ';' : c;
    }
    return out;
}

std::string zshOptions(const std::vector<OptionSpec>& options) {
    std::string out;
    for (const auto& option : options) {
        if (option.hidden)
            continue;
        for (const auto& name : option.names) {
            std::string spec = (name.size() == 1 ? "-" : "--") + name.toStdString() + "[" + zshText(option.help) + "]";
            if (!option.valueName.isEmpty())
                spec += ":" + option.valueName.toStdString() + ":" +
                        (option.file            ? "_files"
                         : option.words.empty() ? ""
                                                : "(" + words(option.words) + ")");
            out += " \\\n        '" + spec + "'";
        }
    }
    return out;
}

std::string zshCompletion() {
    std::ostringstream out;
    out << "#compdef hearthmark-cli\n"
           "# zsh completion for hearthmark-cli\n"
           "_hearthmark_cli() {\n"
           "    local curcontext=$curcontext state line\n"
           "    local -a commands global\n"
           "    commands=(\n";
    for (const auto& command : commandTable())
        out << "        '" << command.name << ":" << zshText(command.summary) << "'\n";
    out << "    )\n"
           "    global=("
        << zshOptions(globalOptionTable())
        << "\n    )\n"
           "    _arguments -C $global '1:command:->command' '*::argument:->argument'\n"
           "    case $state in\n"
           "    command) _describe -t commands command commands ;;\n"
           "    argument)\n"
           "        case $words[1] in\n";
    for (const auto& command : commandTable()) {
        out << "        " << command.name << ") _arguments $global" << zshOptions(command.options);
        for (size_t i = 0; i < command.arguments.size(); ++i) {
            const auto& argument = command.arguments[i];
            out << " \\\n            '" << i + 1 << (argument.optional ? "::" : ":") << argument.name << ":"
                << (argument.file ? "_files" : "(" + words(argument.words) + ")") << "'";
        }
        out << " ;;\n";
    }
    out << "        esac ;;\n"
           "    esac\n"
           "}\n"
           "_hearthmark_cli \"$@\"\n";
    return out.str();
}

std::string fishOption(const std::string& condition, const OptionSpec& option) {
    std::string out = "complete -c hearthmark-cli";
    if (!condition.empty())
        out += " -n " + singleQuoted(condition);
    for (const auto& name : option.names)
        out += (name.size() == 1 ? " -s " : " -l ") + name.toStdString();
    if (!option.valueName.isEmpty())
        out += option.file ? " -r -F" : " -x";
    if (!option.words.empty())
        out += " -a " + singleQuoted(words(option.words));
    return out + " -d " + singleQuoted(option.help) + "\n";
}

std::string fishCompletion() {
    std::vector<std::string> commandNames;
    for (const auto& command : commandTable())
        commandNames.push_back(command.name);
    std::string out = "# fish completion for hearthmark-cli\n"
                      "complete -c hearthmark-cli -f\n";
    for (const auto& option : globalOptionTable())
        out += fishOption({}, option);
    for (const auto& command : commandTable()) {
        out += "complete -c hearthmark-cli -n '__fish_use_subcommand' -a " + command.name + " -d " +
               singleQuoted(command.summary) + "\n";
        const std::string in = "__fish_seen_subcommand_from " + command.name;
        for (const auto& option : command.options)
            out += fishOption(in, option);
        for (const auto& argument : command.arguments) {
            if (argument.file)
                out += "complete -c hearthmark-cli -n " + singleQuoted(in) + " -F\n";
            else if (!argument.words.empty())
                out += "complete -c hearthmark-cli -n " + singleQuoted(in) + " -a " +
                       singleQuoted(words(argument.words)) + " -d " + singleQuoted(argument.name) + "\n";
        }
    }
    out += "complete -c hearthmark-cli -n '__fish_seen_subcommand_from help' -a " + singleQuoted(words(commandNames)) +
           "\n";
    return out;
}

void manOptions(ManPage& page, const std::vector<OptionSpec>& options) {
    for (const auto& option : options)
        if (!option.hidden)
            page.item(optionLabel(option), option.help);
}

} // namespace

std::string topHelp() {
    std::string text = "Usage: hearthmark-cli [options] COMMAND [arguments]\n\nCommands:\n";
    for (const auto& command : commandTable()) {
        std::string synopsis = command.synopsis();
        synopsis.resize(std::max<size_t>(synopsis.size() + 2, 38), ' ');
        text += "  " + synopsis + command.summary + "\n";
    }
    text += std::string("\n") + versionNote + "\n\n";
    text += globalOptionsHelp();
    text += "\nExit status: 0 done, 1 the launcher failed, 2 bad usage, 130 interrupted; launch: the game's "
            "own\nwhen it is not 0.\n";
    return text;
}

std::string commandHelp(const CommandSpec& command) {
    std::string text = "Usage: hearthmark-cli [options] " + command.synopsis() + "\n\n" + command.description + "\n";
    if (!command.options.empty())
        text += "\n" + optionLines(command.options, 3);
    return text + "\n" + globalOptionsHelp();
}

std::string manPage(const std::string& version) {
    ManPage page("HEARTHMARK-CLI", "hearthmark-cli " + version);
    page.section("NAME");
    page.name("hearthmark-cli", "the Hearthmark launcher for Minecraft: Java Edition on the command line");
    page.section("SYNOPSIS");
    page.synopsis("hearthmark-cli", "[options] COMMAND [arguments]");
    page.section("DESCRIPTION");
    page.paragraph("hearthmark-cli does all that the app hearthmark does without a window, on the same preferences "
                   "and secure store: it lists the game's versions, installs and launches them, exports their version "
                   "documents and signs the player in. Standard output carries data (the version list, the game's own "
                   "output); status, progress and errors go to standard error.");
    page.paragraph(versionNote);
    page.section("COMMANDS");
    for (const auto& command : commandTable()) {
        page.subsection(command.synopsis());
        page.paragraph(command.description);
        for (const auto& argument : command.arguments)
            page.item(argument.name, argument.help);
        manOptions(page, command.options);
    }
    page.section("OPTIONS");
    page.paragraph("These work with every command, before or after its name. hearthmark-cli help COMMAND is "
                   "hearthmark-cli COMMAND --help.");
    manOptions(page, globalOptionTable());
    page.section("ENVIRONMENT");
    page.item("HEARTHMARK_SERVICE_URL", "the launcher service, when --service-url does not name one; it must use "
                                        "https, except on loopback hosts");
    page.item("HEARTHMARK_JAVA_RUNTIME_INDEX", "the game vendor's Java runtime index the runtimes come from off "
                                               "Apple silicon, in place of the built-in one");
    page.item("HEARTHMARK_PLATFORM", "the platform to play as instead of this machine's (macos-arm64, linux-x86_64, "
                                     "linux-arm64, ...), for tests and development");
    page.item("NO_COLOR", "when set, the progress lines on a terminal have no colours");
    page.item("BROWSER", "the web browser that signin opens");
    page.launcherFiles();
    page.section("EXIT STATUS");
    page.item("0", "done");
    page.item("1", "the launcher failed; its text is on standard error, then a detail line where there is one");
    page.item("2", "bad usage: what was wrong, and where to find the help");
    page.item("130", "interrupted (Ctrl-C); the next run resumes where this one stopped");
    page.paragraph("When the game ends with a status other than 0, launch exits with that status.");
    page.section("SEE ALSO");
    page.paragraph("hearthmark(1)");
    return page.str();
}

std::string completionScript(const std::string& shell) {
    if (shell == "bash")
        return bashCompletion();
    if (shell == "zsh")
        return zshCompletion();
    if (shell == "fish")
        return fishCompletion();
    return {};
}

} // namespace hm::cli
