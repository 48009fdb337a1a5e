// The command bridge: pages call host commands by exact name with named JSON arguments (or, for the raw-body
// commands, a byte body and `x-` headers) and get back one JSON value, one byte string, or one error text.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/platform.h"

namespace kivro {

enum class RunsOn { loop, worker };

enum class ArgType {
    string,           // JSON string
    number,           // JSON number, read as double
    boolean,          // JSON boolean
    optional_string,  // JSON string, null or absent
    any,              // any JSON value, null or absent
};

struct ArgSpec {
    std::string name;
    ArgType type;
};

using Bytes = std::vector<uint8_t>;

// One call as the command sees it, after the bridge has checked its arguments against the table.
struct Call {
    std::string command;
    std::string window;                          // label of the calling window
    Json args = Json::object();                  // named arguments of a JSON call
    std::optional<Bytes> raw;                    // the body of a raw-body call; empty optional for a JSON call
    std::map<std::string, std::string> headers;  // request headers, names lower-cased

    const std::string& str(const std::string& name) const { return args.at(name).get_ref<const std::string&>(); }
    double num(const std::string& name) const { return args.at(name).get<double>(); }
    bool flag(const std::string& name) const { return args.at(name).get<bool>(); }
    std::optional<std::string> opt_str(const std::string& name) const;
    // A header value, or empty when absent.
    std::string header(const std::string& name) const;
};

// A command's answer: a JSON value, JSON text, or raw bytes (only `pet_files`).
using Reply = std::variant<OrderedJson, JsonText, Bytes>;
using CommandResult = Result<Reply>;
using Handler = std::function<CommandResult(const Call&)>;

struct Command {
    std::string name;
    RunsOn runs_on = RunsOn::loop;
    std::vector<ArgSpec> args;   // checked before the handler runs; ignored for raw-body commands
    bool raw_body = false;       // the handler receives the body and headers; a JSON call reaches it with no body
    Handler handler;
};

class Bridge {
public:
    Bridge(platform::EventLoop& loop, unsigned worker_threads = 4);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    void add(Command command);
    bool has(const std::string& name) const { return m_commands.contains(name); }
    std::vector<std::string> names() const;

    // Looks the command up, checks its arguments and runs it on its thread kind. `done` is called exactly once,
    // on the loop thread for loop commands and on a worker thread otherwise (or inline for a rejection).
    // Loop commands run in the order `dispatch` was called.
    void dispatch(Call call, std::function<void(CommandResult)> done);

    // The bridge's rejection of a call whose arguments do not fit the table, or an empty optional.
    static std::optional<std::string> check_args(const Command& command, const Json& args);

private:
    void worker_main();
    static CommandResult run_guarded(const Command& command, const Call& call);

    platform::EventLoop& m_loop;
    std::map<std::string, Command> m_commands;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};

}  // namespace kivro
