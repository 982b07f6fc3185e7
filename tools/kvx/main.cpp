// kvx: the device library's exports from the command line, for scripts and people. See
// `kvx --help` and the README's scripting examples.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

#include "tools/kvx/commands.h"
#include "tools/kvx/failure.h"
#include "tools/kvx/host_notes.h"
#include "tools/kvx/report.h"
#include "tools/kvx/session.h"
#include "tools/kvx/suggest.h"
#include "tools/kvx/terminal.h"
#include "tools/kvx/udev_rule.h"

namespace {

using namespace kvx::cli;

constexpr char kHelpHint[] = "`kvx --help` lists the commands";

// The library fields appear only for a library failure, so the presence of "export" tells a script
// which kind of failure it has.
Json ErrorJson(const Failure& failure) {
    Json error = {{"exit_code", failure.exitCode()}, {"message", failure.what()}};
    if (const auto& library = failure.library()) {
        error["export"] = failure.exportName();
        error["code"] = library->code;
        error["name"] = library->name;
        error["text"] = library->text;
    }
    return error;
}

// Scans the raw arguments for an exact match, because the JSON choice is needed even when parsing
// fails.
bool Given(int argc, char** argv, const char* option) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], option) == 0) {
            return true;
        }
    }
    return false;
}

// The first word that is neither a global option nor its value: the command.
std::optional<std::string> CommandWord(int argc, char** argv) {
    // Example: for "kvx -d E status", "-d" takes a value, so "E" is skipped and "status" is
    // returned; after "--", the next word is the command whatever it looks like.
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") {
            return i + 1 < argc ? std::optional<std::string>(argv[i + 1]) : std::nullopt;
        }
        if (word.empty() || word[0] != '-') {
            return word;
        }
        const bool takesValue = word == "-d" || word == "--device" || word == "-c" ||
                                word == "--config" || word == "--log";
        if (takesValue) {
            ++i;
        }
    }
    return std::nullopt;
}

// A failure that ends the run before a command ran: stderr, and the one JSON object.
int Refuse(const Failure& failure, const std::string& command, bool json) {
    // The message goes to stderr, and the report prints the one JSON object when json is set.
    std::fprintf(stderr, "kvx: %s\n", failure.what());
    Report(command, json).PrintFailure(ErrorJson(failure));
    return failure.exitCode();
}

int RunCommand(const Command& command, const GlobalOptions& globals) {
    Report report(command.app->get_name(), globals.json);
    // The one line that tells why the system refused the device's commands.
    const auto notePrivilege = [&report] {
        if (const auto note = PrivilegeNote(kvx::ActiveHost(), report)) {
            std::fprintf(stderr, "kvx: %s", note->c_str());
        }
    };
    // The session is optional so that emplace can fail inside the try block, and so that reset
    // ends it before any note or report is printed.
    std::optional<Session> session;
    bool interrupted = false;
    // Replaces the command's own exit code with the interrupted code (130 in the help text) only
    // when the session was interrupted; the report is printed in either case.
    const auto endAsInterrupted = [&](int code) {
        if (!interrupted) {
            return code;
        }
        report.fields()["interrupted"] = true;
        std::fprintf(stderr, "kvx: the %s was finished; ending as interrupted\n",
                     command.app->get_name().c_str());
        return static_cast<int>(kExitInterrupted);
    };
    try {
        session.emplace(globals, report);
        command.run(*session);
        // Read before reset, since the session is gone afterwards.
        interrupted = session->Interrupted();
        session.reset();
        notePrivilege();
        const int code = endAsInterrupted(kExitOk);
        report.PrintSuccess();
        return code;
    } catch (const Failure& failure) {
        // The check for a session is needed because emplace itself may have thrown before any
        // session existed.
        interrupted = session && session->Interrupted();
        session.reset();
        std::fprintf(stderr, "kvx: %s\n", failure.what());
        // Detail is empty for failures that are not library errors, so only library errors get the
        // second line.
        if (globals.verbose && !failure.Detail().empty()) {
            std::fprintf(stderr, "kvx: %s\n", failure.Detail().c_str());
        }
        // A refusal explains a missing device or a failed export, not a refused password.
        const bool explains =
            failure.exitCode() == kExitNoDevice || failure.exitCode() == kExitLibraryError;
        if (const auto note = explains ? RefusalNote(kvx::ActiveHost(), report) : std::nullopt) {
            std::fprintf(stderr, "kvx: %s\n", note->c_str());
        }
        notePrivilege();
        const int code = endAsInterrupted(failure.exitCode());
        report.PrintFailure(ErrorJson(failure));
        return code;
    } catch (const std::exception& e) {
        // Any other exception becomes exit 1 with the words "internal error", still reported
        // through the one JSON object.
        interrupted = session && session->Interrupted();
        session.reset();
        const Failure failure(kExitLibraryError, std::string("internal error: ") + e.what());
        std::fprintf(stderr, "kvx: %s\n", failure.what());
        const int code = endAsInterrupted(failure.exitCode());
        report.PrintFailure(ErrorJson(failure));
        return code;
    }
}

int Run(int argc, char** argv) {
    CLI::App app{
        "kvx: drive a password-protected KVX device from the command line.\n"
        "Passwords are never arguments: they are typed without echo, or read one per line from "
        "standard input with --password-stdin.\n"
        "Exit codes: 0 success, 1 library error, 2 usage or refused input, 3 wrong password (or "
        "the device refuses every password), 4 no device, 5 the device is in use by another "
        "program, 130 interrupted (the device work was finished first)."};
    app.name("kvx");
    // KVX_VERSION must be defined by the build, since nothing shown defines it.
    app.set_version_flag("--version", std::string("kvx ") + KVX_VERSION);
    // Exactly one command is required, so a bare "kvx" fails to parse and is reported below as "no
    // command given".
    app.require_subcommand(1);
    // Lets global options written after the command word fall through to the main app.
    app.fallthrough();
    GlobalOptions globals;
    app.add_option("-d,--device", globals.device,
                   "the device's CD unit letter (default: the first device found)");
    app.add_option("-c,--config", globals.config,
                   "the configuration file (default: $KVX_CONFIG, the library's file beside the "
                   "program, the device's own CD, then /etc/kvx/KVX.INI)");
    app.add_option("--log", globals.log, "write the library's diagnostic log to this file");
    app.add_flag("--json", globals.json, "print exactly one JSON object on stdout");
    app.add_flag("-q,--quiet", globals.quiet, "no progress and no notes on stderr");
    app.add_flag("-v,--verbose", globals.verbose,
                 "name the failed export and the library's error code too");
    app.add_flag("--password-stdin", globals.passwordStdin,
                 "read passwords (and hints) one per line from standard input");
    std::vector<Command> commands = AddCommands(app, globals);
    // The udev rule command joins the same list, so its name counts as known below.
    commands.push_back(AddUdevRuleCommand(app));

    // --json holds for every outcome, a wrong command line included.
    const bool json = Given(argc, argv, "--json");
    std::vector<std::string> names;
    for (const Command& command : commands) {
        names.push_back(command.app->get_name());
    }
    // An unknown command is caught before CLI11 parses, so the message can suggest the nearest
    // known name.
    if (const auto word = CommandWord(argc, argv);
        word && std::find(names.begin(), names.end(), *word) == names.end()) {
        std::string message = "unknown command '" + *word + "'";
        if (const auto nearest = NearestWord(*word, names)) {
            message += "; did you mean '" + *nearest + "'?";
        }
        return Refuse(Failure(kExitUsage, message + " " + kHelpHint), "", json);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // An exit code of 0 means a help or version request; without --json, CLI11 prints it
        // itself.
        if (e.get_exit_code() == 0 && !json) {
            return app.exit(e);
        }
        if (e.get_exit_code() == 0) {
            // With --json the help text goes inside the one JSON object instead of being printed
            // raw.
            Report help("help", true);
            help.fields()["help"] = app.help();
            help.PrintSuccess();
            return kExitOk;
        }
        const std::string command = CommandWord(argc, argv).value_or("");
        std::string message = e.what();
        // A parse error with no command word at all is reported as a missing command, not with
        // CLI11's own text.
        if (!CommandWord(argc, argv)) {
            message = std::string("no command given; ") + kHelpHint;
        }
        return Refuse(Failure(kExitUsage, message), command, json);
    }
    // The parsed command is found by asking each subcommand whether it was parsed.
    for (const Command& command : commands) {
        if (command.app->parsed()) {
            return RunCommand(command, globals);
        }
    }
    return Refuse(Failure(kExitUsage, std::string("no command given; ") + kHelpHint), "", json);
}

}  // namespace

int main(int argc, char** argv) {
    // Prepares the console before anything is parsed or printed.
    PrepareConsole();
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        // Exceptions escaping Run, such as while building the app, still give one JSON object when
        // --json was given.
        return Refuse(Failure(kExitLibraryError, std::string("internal error: ") + e.what()), "",
                      Given(argc, argv, "--json"));
    }
}
