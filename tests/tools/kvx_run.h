// Runs the kvx program as a user would: arguments, standard input and environment in; exit code,
// standard output and standard error out.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "support/pty_program.h"
#include "support/sim_machine.h"

namespace kvx::test {

struct KvxRun {
    int code = -1;
    std::string out;
    std::string err;
    nlohmann::json Json() const {
        return nlohmann::json::parse(out);  // throws, and so fails the test, on anything else
    }
};

inline std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// Runs a program with `input` on its standard input. Each "NAME=value" of `env` replaces the
// variable of that name; a bare "NAME" removes it.
inline KvxRun RunWith(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::string& input, const std::vector<std::string>& env) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        ADD_FAILURE() << "no pipes";
        return {};
    }
    std::vector<std::string> argvText{program.string()};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv = CStrings(argvText);
    const auto name = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> envText;
    for (const std::string& entry : env) {
        if (entry.find('=') != std::string::npos) {
            envText.push_back(entry);
        }
    }
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string inherited = *e;
        if (std::none_of(env.begin(), env.end(), [&](const std::string& entry) {
                return name(entry) == name(inherited);
            })) {
            envText.push_back(inherited);
        }
    }
    std::vector<char*> envp = CStrings(envText);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
            close(fd);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Inputs are small: they fit the pipe.
    EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(in[1]);
    KvxRun r;
    r.out = ReadAll(out[0]);
    r.err = ReadAll(err[0]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

inline std::filesystem::path KvxProgram() {
    return TestProgram().parent_path().parent_path() / "tools" / "kvx" / "kvx";
}

// The percentages kvx's progress bar `label` drew on a terminal screen, in order.
inline std::vector<int> BarPercents(const std::string& screen, const std::string& label) {
    std::vector<int> percents;
    const std::regex percent(label + R"( \[[#.]+\]\s*(\d+)%)");
    for (auto it = std::sregex_iterator(screen.begin(), screen.end(), percent);
         it != std::sregex_iterator(); ++it) {
        percents.push_back(std::stoi((*it)[1]));
    }
    return percents;
}

}  // namespace kvx::test
