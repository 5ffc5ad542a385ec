#pragma once
// The local TCP debug server and the debug hooks the guest machine calls.
//
// The server listens on 127.0.0.1 only. One I/O thread owns the sockets and
// reads one request line per connection; every command runs on the emulator
// thread at its poll points (debug_server_poll), and the I/O thread sends the
// reply back and closes the connection. Commands write their reply with
// debug_server_send_line / debug_server_send_fmt.

#include <cstdint>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/guest_trace.h"
#include "core/psx_abi.h"

// The CPU state the debug server was given at session start (null before).
extern CPUState* debug_cpu_ptr;
// The guest function being run, the guest PC of the store in progress, the
// read watch's switch and the host frames run so far (read by the replies
// that stamp a frame) are kept by the core.

void debug_server_trace_mmio_read(uint32_t address, uint32_t value, int width);
void debug_server_trace_mmio_write();
void debug_server_trace_ram_read_watch(uint32_t address, uint32_t value);
// Every serial-port register write (address, value, width 4); nothing is
// logged from it.
void debug_server_log_sio_write(uint32_t address, uint32_t value, int width);

// --- Switching the server on and off -------------------------------------
// Starts the server (does nothing while listening). A port above 0 replaces
// the current one (4370 at start).
void debug_server_init(int port);
// Stops the I/O thread and closes the sockets; the diagnostic state is kept.
void debug_server_shutdown();
// Starts or stops the server according to PSX_DEBUG_SERVER ("1" on, "0" off)
// and otherwise the request flag; port 0 keeps the current port.
void debug_server_apply_request(int port);
// Sets the request flag (what the built-in debug-server plugin asks for).
int debug_server_request(int on);
// The effective switch: PSX_DEBUG_SERVER "0" or "1", else the request flag.
int debug_server_requested();
// Listening flag, port and errno of the last failed set-up step; each
// output may be null.
void debug_server_get_status(int* listening, int* port, int* error);
// Always 0: connections live only inside the I/O thread.
int debug_server_is_connected();

// --- The emulator thread ---------------------------------------------------
// Runs at most one posted request on the calling (emulator) thread.
void debug_server_poll();
// Waits until a request is posted that debug_server_poll would run now, or
// until `ms` milliseconds have passed: 1 when one is posted, else 0. For a
// loop that serves requests between rests (the pause loops): it answers a
// request at once instead of at the end of its rest. Without a listening
// server, or inside a command, it sleeps the whole time.
int debug_server_wait_request(int ms);
// Empty: pausing through the debug server was removed.
void debug_server_wait_if_paused();
// The hooks for context restores and guest-thread events are in
// thread_trace.h.
// The session's CPU state (also debug_cpu_ptr).
void debug_server_set_cpu(CPUState* cpu);
// General registers 31 and 29 of that CPU; 0 without one.
uint32_t debug_guest_ra();
uint32_t debug_guest_sp();
uint64_t debug_server_get_tcp_stall_ms();
int debug_server_get_tcp_drops();

// --- Replies (inside a command only; elsewhere they do nothing) -----------
void debug_server_send_line(const char* line);
void debug_server_send_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The common error reply {"id":N,"ok":false,"error":"TEXT"} (TEXT escaped).
void debug_server_send_error(int id, const char* text);
// 1 while a command runs on the emulator thread.
int debug_server_in_command();
// Hands the reply written so far to its client now and waits (bounded) until
// it has been sent; for a command that ends the process. Returns 1 when sent.
int debug_server_flush_reply();

// --- The command table -----------------------------------------------------
struct DebugCommand {
  const char* name;
  void (*handler)(int id, const char* request);
};
// Installs the command table (ended by a row whose name is null) and the
// hook that prepares the commands' state at every server start (may be null).
// Without a table every request is an unknown command.
void debug_server_set_commands(const DebugCommand* table, void (*on_start)());
// The table installed (null before any).
const DebugCommand* debug_server_commands();

// --- The always-on recorders --------------------------------------------------
// The event ring, the host span ring and the frame stamps record only while
// the server listens or an input-route observer captures (any thread).
int debug_recorders_active();
void debug_recorders_note_observer(int on);

// --- Files named in requests -----------------------------------------------
// The folder that request paths are confined to (the data directory); unset,
// the working directory.
void debug_server_set_data_dir(const std::string& dir);
const std::string& debug_server_data_dir();
// Resolves a path named in a request: empty or absent gives default_name;
// a relative path is taken under the data directory. A path that climbs out
// with "..", or an absolute path outside the data directory, is refused:
// returns false with the reason in *error.
bool debug_server_resolve_path(const char* requested, const char* default_name, std::string* out,
                               std::string* error);
// Writes `bytes` as the whole file `path`. A path inside the data directory
// (every path debug_server_resolve_path gives) is written beneath it one
// folder at a time, following no symbolic link, through an exclusively
// created temporary file renamed into place (psx::atomic_write_beneath); a
// link planted in the data directory can never lead the write outside it. A
// path elsewhere (a capture the host itself chose) is written atomically as
// named. False with the reason in *error (when not null).
bool debug_server_write_file(const std::string& path, std::string_view bytes, std::string* error);
// Makes the folder `path` with any missing parents. Inside the data
// directory the folders are made one at a time beneath it, following no
// symbolic link (psx::make_folders_beneath); elsewhere as named. False with
// the reason in *error (when not null).
bool debug_server_make_dir(const std::string& path, std::string* error);

// --- Tests -------------------------------------------------------------------
// Runs one request on the calling thread exactly as the emulator thread runs
// a posted one and returns its reply. `bytes` are what a client sent on its
// connection: as the I/O thread takes them, the first line counts (at most
// 8191 bytes, a carriage return before the line feed dropped). For tests and
// fuzzing, while the server is not listening.
std::string debug_server_run_request(const char* bytes, std::size_t len);
// How long the I/O thread waits for the emulator thread's reply (30000 ms)
// and for a client's request line (5000 ms).
void debug_server_set_handoff_timeout_ms(int ms);
void debug_server_set_recv_deadline_ms(int ms);

// --- Pad overrides (the host frame reads them once per frame) --------------
// The port-1 word to force this frame, or a negative value (host input);
// an override with a frame count expires after that many calls.
int debug_server_get_input_override();
int debug_server_get_input_override_port2();
