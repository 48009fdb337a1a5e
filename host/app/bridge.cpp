/*
 * Checks calls against the command table and runs their handlers on the event loop or on a pool of
 * worker threads. `dispatch` packs an accepted call and its callback into a job, which is posted
 * to the loop or put in a queue that `m_mutex` guards and `worker_main` empties; a rejected call
 * is answered at once on the caller's thread. The command map has no lock and jobs hold references
 * into it, so registration must be finished before the first `dispatch`.
 */
#include "app/bridge.h"

#include <exception>

namespace kivro {

std::optional<std::string> Call::opt_str(const std::string& name) const {
    auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string Call::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

Bridge::Bridge(platform::EventLoop& loop, unsigned worker_threads) : m_loop(loop) {
    m_workers.reserve(worker_threads);
    // Threads start here, so the mutex, condition and queue are declared before `m_workers` and
    // already exist.
    for (unsigned i = 0; i < worker_threads; ++i) m_workers.emplace_back([this] { worker_main(); });
}

Bridge::~Bridge() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // Workers empty the queue before they exit, so jobs still waiting run, callbacks included,
    // before this returns.
    for (auto& worker : m_workers) worker.join();
}

void Bridge::add(Command command) {
    // Copied, not moved out, because error texts read `command.name` later.
    auto name = command.name;
    m_commands.insert_or_assign(std::move(name), std::move(command));
}

std::vector<std::string> Bridge::names() const {
    std::vector<std::string> out;
    out.reserve(m_commands.size());
    for (const auto& [name, command] : m_commands) out.push_back(name);
    return out;
}

namespace {

const char* type_name(ArgType type) {
    switch (type) {
        case ArgType::string: return "a string";
        case ArgType::number: return "a number";
        case ArgType::boolean: return "a boolean";
        case ArgType::optional_string: return "a string or null";
        case ArgType::any: return "a JSON value";
    }
    return "a JSON value";
}

bool fits(ArgType type, const Json& value) {
    switch (type) {
        case ArgType::string: return value.is_string();
        case ArgType::number: return value.is_number();
        case ArgType::boolean: return value.is_boolean();
        case ArgType::optional_string: return value.is_string() || value.is_null();
        case ArgType::any: return true;
    }
    return false;
}

// Says whether an argument may be missing; handlers of `any` arguments must allow for that.
bool optional(ArgType type) { return type == ArgType::optional_string || type == ArgType::any; }

}  // namespace

// Reports the first misfit in table order and ignores arguments the table does not list.
std::optional<std::string> Bridge::check_args(const Command& command, const Json& args) {
    if (!args.is_object() && !args.is_null())
        return "command " + command.name + " expects its arguments as a JSON object";
    for (const auto& spec : command.args) {
        const Json* value = nullptr;
        if (args.is_object()) {
            auto it = args.find(spec.name);
            if (it != args.end()) value = &*it;
        }
        // JSON null counts as absent.
        if (value == nullptr || value->is_null()) {
            if (optional(spec.type)) continue;
            return "missing argument `" + spec.name + "` for command " + command.name;
        }
        if (!fits(spec.type, *value))
            return "argument `" + spec.name + "` for command " + command.name + " must be " + type_name(spec.type);
    }
    return std::nullopt;
}

// An exception leaving a worker thread would end the process, so each becomes an error reply.
CommandResult Bridge::run_guarded(const Command& command, const Call& call) {
    try {
        return command.handler(call);
    } catch (const std::exception& error) {
        return fail(command.name + " failed: " + error.what());
    } catch (...) {
        return fail(command.name + " failed");
    }
}

void Bridge::dispatch(Call call, std::function<void(CommandResult)> done) {
    auto it = m_commands.find(call.command);
    if (it == m_commands.end()) {
        done(fail("unknown command " + call.command));
        return;
    }
    const Command& command = it->second;
    if (!command.raw_body) {
        if (call.raw) {
            done(fail("command " + command.name + " expects JSON arguments"));
            return;
        }
        if (auto rejection = check_args(command, call.args)) {
            done(fail(*rejection));
            return;
        }
        // Handlers look names up with `at`, which throws on null.
        if (call.args.is_null()) call.args = Json::object();
    }
    // Map nodes stay put, so the reference holds while the bridge lives.
    auto job = [&command, call = std::move(call), done = std::move(done)]() mutable {
        done(run_guarded(command, call));
    };
    if (command.runs_on == RunsOn::loop) {
        m_loop.post(std::move(job));
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void Bridge::worker_main() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty()) return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Run unlocked, so other workers can take jobs meanwhile and a job may call `dispatch`
        // itself.
        job();
    }
}

}  // namespace kivro
