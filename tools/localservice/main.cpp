// hearthmark-localservice: a local launcher service and vendor mirror for the demo and the tests.
#include "Generator.h"
#include "LocalService.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <iostream>

#ifndef HEARTHMARK_FIXTURES_DIR
#define HEARTHMARK_FIXTURES_DIR ""
#endif
#ifndef HEARTHMARK_GAME_SOURCE
#define HEARTHMARK_GAME_SOURCE ""
#endif

namespace {

hm::tools::LocalService* running = nullptr;

const char* usage = R"(usage: hearthmark-localservice [options]
  --generate DIR        write a demo data set into DIR (and serve it with --serve)
  --data DIR            serve the data set in DIR (default: hearthmark-data)
  --port N              port on 127.0.0.1 (default 8765; 0 picks a free one)
  --fixtures DIR        vendor documents for --generate (default: the source tree's tests/fixtures)
  --block MESSAGE       preflight answers with this message (the launcher stops)
  --block-url URL       and this link
  --status PATH=CODE    answer PATH with this status (an error status with an error page)
  --stall PATH=MS       wait before answering PATH
  --cut PATH            send half of PATH's body, then close the connection
  --corrupt PATH        change one byte of PATH's body
  --fail-first PATH=N   answer the first N requests for PATH with 503, then normally
  --request-log FILE    append the path of every request to FILE
)";

std::pair<std::string, std::string> split(const std::string& text) {
    const auto at = text.rfind('=');
    if (at == std::string::npos)
        throw std::invalid_argument("expected PATH=VALUE, got " + text);
    return {text.substr(0, at), text.substr(at + 1)};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    hm::tools::ServiceOptions service;
    service.data = "hearthmark-data";
    std::optional<std::filesystem::path> generate;
    bool serveAfterGenerate = false;
    std::filesystem::path fixtures = HEARTHMARK_FIXTURES_DIR;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc)
                    throw std::invalid_argument(arg + " needs a value");
                return argv[++i];
            };
            if (arg == "--generate")
                generate = value();
            else if (arg == "--serve")
                serveAfterGenerate = true;
            else if (arg == "--data")
                service.data = value();
            else if (arg == "--port")
                service.port = std::stoi(value());
            else if (arg == "--fixtures")
                fixtures = value();
            else if (arg == "--block")
                service.blockMessage = value();
            else if (arg == "--block-url")
                service.blockURL = value();
            else if (arg == "--status") {
                auto [p, v] = split(value());
                service.statusFaults[p] = std::stoi(v);
            } else if (arg == "--stall") {
                auto [p, v] = split(value());
                service.stallFaults[p] = std::chrono::milliseconds(std::stol(v));
            } else if (arg == "--cut")
                service.cutFaults[value()] = true;
            else if (arg == "--corrupt")
                service.corruptFaults[value()] = true;
            else if (arg == "--fail-first") {
                auto [p, v] = split(value());
                service.failFirstFaults[p] = std::stoi(v);
            } else if (arg == "--request-log")
                service.requestLog = value();
            else if (arg == "--help" || arg == "-h") {
                std::cout << usage;
                return 0;
            } else
                throw std::invalid_argument("unknown option " + arg);
        }
        if (generate) {
            hm::tools::GeneratorOptions options{*generate, fixtures, HEARTHMARK_GAME_SOURCE, hm::tools::findJavaHome()};
            const auto versions = hm::tools::generateDataSet(options);
            std::cout << "Generated a data set in " << generate->string() << "; installable:";
            for (const auto& id : versions)
                std::cout << ' ' << id;
            std::cout << std::endl;
            if (!serveAfterGenerate)
                return 0;
            service.data = *generate;
        }
        hm::tools::LocalService server(service);
        const int port = server.bind();
        std::cout << "Listening on http://127.0.0.1:" << port << "/api" << std::endl;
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
        std::cerr << "hearthmark-localservice: " << e.what() << "\n\n" << usage;
        return 2;
    }
}
