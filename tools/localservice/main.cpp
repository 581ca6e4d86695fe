// SPDX-License-Identifier: MIT
// hearthmark-localservice: a local launcher service and vendor mirror for the demo and the tests.
#include "Generator.h"
#include "JavaRuntimes.h"
#include "LocalService.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <iostream>

namespace {

// Turns the command line into service settings, writes a data set first when asked to, and then
// serves one until stop() is called. Generation runs before the server is constructed, because the
// server reads the folder that generation fills. The server is then bound, its addresses are
// printed and serve() takes over. Errors thrown as std::exception at any of these stages end in
// one handler that returns 2. The pointer below links main to its signal handlers and stays null
// until binding has succeeded.
hm::tools::LocalService* running = nullptr;

// Cuts at the last equals sign, so the path may contain some itself: "/a?x=1=503" gives "/a?x=1"
// and "503". An empty value, as in "/a=", passes here, but the number conversion in the callers
// then throws.
std::pair<std::string, std::string> split(const std::string& text) {
    const auto at = text.rfind('=');
    if (at == std::string::npos)
        throw std::invalid_argument("expected PATH=VALUE, got " + text);
    return {text.substr(0, at), text.substr(at + 1)};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("A local launcher service and vendor mirror for the demo and the tests.");
    const QCommandLineOption help({"h", "help"}, "Show this help.");
    const QCommandLineOption generateOption("generate", "Write a demo data set into DIR (and serve it with --serve).",
                                            "DIR");
    // Consulted only after --generate; without that option the program serves whether or not this
    // one is given.
    const QCommandLineOption serveOption("serve", "Serve the data set written by --generate.");
    const QCommandLineOption sampleOption(
        "sample",
        "With --generate: documents for a sample of the versions only, not for every one (quicker to serve).");
    const QCommandLineOption dataOption("data", "Serve the data set in DIR (default: hearthmark-data).", "DIR");
    const QCommandLineOption portOption("port", "Port on 127.0.0.1 (default 8765; 0 picks a free one).", "N");
    const QCommandLineOption runtimeOption(
        "runtime-jdk",
        "With --generate: a JDK the Java runtime index serves (repeatable; default: the one that builds the game and "
        "the others installed beside it).",
        "DIR");
    const QCommandLineOption fixturesOption(
        "fixtures", "Vendor documents for --generate (default: the source tree's tests/fixtures).", "DIR");
    const QCommandLineOption gameSourceOption(
        "game-source", "The demo game's Main.java for --generate (default: the source tree's).", "FILE");
    const QCommandLineOption blockOption("block", "Preflight answers with this message (the launcher stops).",
                                         "MESSAGE");
    const QCommandLineOption blockURLOption("block-url", "And this link.", "URL");
    const QCommandLineOption statusOption(
        "status", "Answer PATH with this status (an error status with an error page).", "PATH=CODE");
    const QCommandLineOption stallOption("stall", "Wait before answering PATH.", "PATH=MS");
    const QCommandLineOption cutOption("cut", "Send half of PATH's body, then close the connection.", "PATH");
    const QCommandLineOption corruptOption("corrupt", "Change one byte of PATH's body.", "PATH");
    const QCommandLineOption failFirstOption("fail-first",
                                             "Answer the first N requests for PATH with 503, then normally.", "PATH=N");
    const QCommandLineOption holdOption(
        "hold", "Answer the first request for PATH only once the service stops; later ones at once.", "PATH");
    const QCommandLineOption holdUntilOption(
        "hold-until", "With --hold: answer the held requests once PATH has been asked too (repeatable: each).", "PATH");
    const QCommandLineOption requestLogOption("request-log", "Append the path of every request to FILE.", "FILE");
    parser.addOptions({help, generateOption, serveOption, sampleOption, dataOption, portOption, runtimeOption,
                       fixturesOption, gameSourceOption, blockOption, blockURLOption, statusOption, stallOption,
                       cutOption, corruptOption, failFirstOption, holdOption, holdUntilOption, requestLogOption});

    hm::tools::ServiceOptions service;
    // Replaced by --data, and then by the --generate folder when both are given.
    service.data = "hearthmark-data";
    std::optional<std::filesystem::path> generate;
    std::filesystem::path fixtures = HEARTHMARK_FIXTURES_DIR;
    std::filesystem::path gameSource = HEARTHMARK_GAME_SOURCE;
    try {
        // parse() reports failure by returning false, where process() would exit by itself, so bad
        // options reach the same handler as other errors.
        if (!parser.parse(app.arguments()))
            throw std::invalid_argument(parser.errorText().toStdString());
        if (!parser.positionalArguments().isEmpty())
            throw std::invalid_argument("unknown argument " + parser.positionalArguments().first().toStdString());
        // Checked after the two tests above, so --help beside an unknown option still counts as an
        // error.
        if (parser.isSet(help)) {
            std::cout << parser.helpText().toStdString();
            return 0;
        }
        // value() yields the last occurrence, so repeating a single-valued option overrides the
        // earlier one; the repeatable options go through values() instead.
        auto text = [&](const QCommandLineOption& option) { return parser.value(option).toStdString(); };
        if (parser.isSet(generateOption))
            generate = text(generateOption);
        if (parser.isSet(dataOption))
            service.data = text(dataOption);
        // Text that does not start with a number makes std::stoi throw, which ends in the usage
        // message and exit code 2.
        if (parser.isSet(portOption))
            service.port = std::stoi(text(portOption));
        if (parser.isSet(fixturesOption))
            fixtures = text(fixturesOption);
        if (parser.isSet(gameSourceOption))
            gameSource = text(gameSourceOption);
        if (parser.isSet(blockOption))
            service.blockMessage = text(blockOption);
        if (parser.isSet(blockURLOption))
            service.blockURL = text(blockURLOption);
        // Keyed by path, so "/a=404" followed by "/a=500" leaves only 500.
        for (const QString& value : parser.values(statusOption)) {
            auto [path, code] = split(value.toStdString());
            service.statusFaults[path] = std::stoi(code);
        }
        for (const QString& value : parser.values(stallOption)) {
            auto [path, milliseconds] = split(value.toStdString());
            service.stallFaults[path] = std::chrono::milliseconds(std::stol(milliseconds));
        }
        for (const QString& path : parser.values(holdOption))
            service.holdFaults.insert(path.toStdString());
        for (const QString& path : parser.values(holdUntilOption))
            service.holdUntil.insert(path.toStdString());
        // Options that take a bare path skip split(), so an equals sign here stays part of the
        // path.
        for (const QString& path : parser.values(cutOption))
            service.cutFaults[path.toStdString()] = true;
        for (const QString& path : parser.values(corruptOption))
            service.corruptFaults[path.toStdString()] = true;
        for (const QString& value : parser.values(failFirstOption)) {
            auto [path, count] = split(value.toStdString());
            service.failFirstFaults[path] = std::stoi(count);
        }
        if (parser.isSet(requestLogOption))
            service.requestLog = text(requestLogOption);

        if (generate) {
            // The fields are filled by position, so this order must match the declaration of
            // GeneratorOptions.
            hm::tools::GeneratorOptions options{*generate, fixtures, gameSource, hm::tools::findJavaHome()};
            options.allVersions = !parser.isSet(sampleOption);
            for (const QString& folder : parser.values(runtimeOption))
                options.runtimeHomes.emplace_back(folder.toStdString());
            // Folders given with --runtime-jdk replace the detected ones rather than adding to
            // them: naming two JDKs gives exactly two homes.
            if (options.runtimeHomes.empty())
                options.runtimeHomes = hm::tools::findJavaHomes(options.javaHome);
            const auto versions = hm::tools::generateDataSet(options);
            std::cout << "Generated a data set in " << generate->string() << "; " << versions.size()
                      << " installable versions" << std::endl;
            if (!parser.isSet(serveOption))
                return 0;
            // Takes precedence over --data, so what was just generated is what gets served.
            service.data = *generate;
        }
        hm::tools::LocalService server(service);
        // The returned port is the one to print, since service.port is still 0 when a free one was
        // requested. Binding also loads the data set, so the runtime index address is asked for
        // only afterwards.
        const int port = server.bind();
        if (const auto index = server.runtimeIndexURL())
            std::cout << "Java runtime index at " << *index << std::endl;
        // Printed once the port is bound, and flushed by std::endl, so a process reading the
        // output through a pipe learns the port before serve() blocks.
        std::cout << "Listening on http://127.0.0.1:" << port << "/api" << std::endl;
        // Set before the handlers are installed, so they find the server from the first signal on.
        // They need this pointer because a lambda passed to std::signal cannot capture a local.
        running = &server;
        std::signal(SIGTERM, [](int) {
            if (running)
                running->stop();
        });
        std::signal(SIGINT, [](int) {
            if (running)
                running->stop();
        });
        server.serve();
        return 0;
    } catch (const std::exception& e) {
        // Generation and binding failures land here as well as usage errors, so the help text
        // follows those messages too.
        std::cerr << "hearthmark-localservice: " << e.what() << "\n\n" << parser.helpText().toStdString();
        return 2;
    }
}
