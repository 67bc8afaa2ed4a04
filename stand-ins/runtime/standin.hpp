#pragma once
// What the parts of the stand-in runtime share: the scenario's instance, the launch document and
// the event log, all guarded by one mutex, and the small I/O helpers.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace standin {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

extern std::mutex g_mutex;  // guards everything below and the event log
extern Json g_instance;
extern std::size_t g_instance_index;
extern std::string g_event_log;
extern Json g_launch;
extern std::string g_token;
extern thread_local int t_connection;  // the connection being served

// `object[key]`, or `fallback` when `object` is no object or has no such key.
Json get(const Json& object, const char* key, Json fallback = nullptr);

// Appends one event line; never the run token.
void log_event(Json event);

void write_all(int fd, const std::string& data);
void write_stdout(const std::string& data);
void sleep_ms(long ms);
[[noreturn]] void die(int code, const char* event);
[[noreturn]] void hang_forever();
Json error_reply(const std::string& code);

// One command (commands.cpp); the reply and whether the process ends after writing it. Holds
// g_mutex.
std::pair<std::optional<std::string>, bool> handle(const Json& request, std::unique_lock<std::mutex>& lock);

// Reads one request line from connection `fd`, answers it and closes the connection
// (connection.cpp).
void serve(int fd);

}  // namespace standin
