#pragma once
// TLS for the lobby's connections (OpenSSL): the server's certificate is
// verified against the system's trust store, or the file SSL_CERT_FILE
// names, and must name the host (a name, or an IP literal).
struct ssl_st;

// Runs the TLS handshake on the connected socket `fd` (blocking; the
// caller bounds it with socket timeouts). The session, or null when the
// handshake or the verification failed (the socket stays the caller's).
ssl_st* znet_tls_connect(int fd, const char* host);
// Shuts the session down (without waiting for the peer) and frees it.
void znet_tls_close(ssl_st* ssl);
