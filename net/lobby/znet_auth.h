#pragma once
// Account sign-in on the lobby server: a first sign-in through Discord in
// the browser, later runs proving a stored account secret with a challenge
// and an HMAC proof; handle changes and sign-out. The network work runs on
// detached worker threads, one job at a time; the caller polls the state and
// the texts.
//
// Secrets travel only over TLS (a "wss://" or "https://" lobby address; the
// server's certificate is verified against the system's trust store, or the
// file SSL_CERT_FILE names) or to a loopback address: a plain address of any
// other host gets no sign-in request at all.
#include <string>

// The secret file's path (null or empty: "netplay_secret" in the working
// directory, also the legacy location migrated from).
void znet_account_set_secret_path(const char* path);
// Sets the server from the lobby URL; the first call also reads the secret.
void znet_account_init(const char* lobby_url);
// Starts the session resume once per process when a secret is held.
void znet_account_pump();
bool znet_account_available();
int znet_account_login_begin();
int znet_account_sign_out();
int znet_account_set_handle(const char* handle);
// 0 signed out, 1 working, 2 signed in, 3 failed (the error text says why).
int znet_account_state();
// Copies of the texts (cheap; safe while a job runs).
std::string znet_account_handle();
std::string znet_account_username();
std::string znet_account_error();
std::string znet_account_session();

// The pause between two Discord polls (2,000 ms) and the resume's backoff
// unit (250 ms; the pauses are one and three units): tests shorten them.
void znet_account_set_timing(int poll_interval_ms, int backoff_unit_ms);
// Waits for a running job (up to `max_ms`) and forgets everything, as at
// process start (the secret file stays). True when no job was left running.
bool znet_account_reset(int max_ms);

// What the job threads use, open for tests and fuzzing: the value of the
// string member `key` of a JSON reply's top-level object, cut to `width`
// characters ("" when absent, not a string, or the reply is not an object
// nested at most 16 deep).
std::string znet_account_reply_value(const std::string& body, const char* key, size_t width);
// The challenge proof: lower-case hex HMAC-SHA256 of the nonce under the
// lower-case hex SHA-256 of the secret.
std::string znet_account_proof(const std::string& secret, const std::string& nonce);
// A text as a JSON string's content: a quote or backslash escaped, a
// control character as its \u escape (the same text once read). A server's
// nonce goes back to it this way.
std::string znet_account_json_text(const std::string& text);
// Parses a raw HTTP response (status and body): the status, or -4 when
// fewer than 12 bytes or no status line.
int znet_account_parse_response(const std::string& raw, std::string* body);
