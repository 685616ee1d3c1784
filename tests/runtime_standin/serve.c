/* The framework's server as the stand-in acts it out: listens on the configured
 * address and port, answers every request with a page naming the entry script,
 * and ends in order on Ctrl+C, as the real framework does. */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "standin.h"

/* Acts out the framework's server. serve_until_interrupted opens a TCP listener on an IPv4 address
   and port, answers each accepted connection once with a fixed page and closes it. It stops once
   note_interruption has set the shared flag from the console handler's thread. Each pass waits at
   most 100 ms, so an interruption is noticed within that time even with no traffic. */
static volatile LONG interrupted;

void note_interruption(void) { InterlockedExchange(&interrupted, 1); }

static void answer(SOCKET client, const char* script) {
  char request[4096];
  /* Only the first read, up to 4095 bytes, is taken, and the record keeps the request line cut at
     the first CRLF. */
  const int size = recv(client, request, sizeof request - 1, 0);
  if (size <= 0) return;
  request[size] = '\0';
  char* line_end = strstr(request, "\r\n");
  if (line_end != NULL) *line_end = '\0';
  record("request", request, NULL);
  char body[2048];
  const int body_size = snprintf(body, sizeof body,
                                 "<!doctype html><meta charset=\"utf-8\"><title>stand-in</title>"
                                 "<p>stand-in runtime serving %s</p>\n",
                                 script);
  char head[256];
  /* Content-Length is the body's snprintf count. Connection: close matches closing the socket
     after one answer. */
  const int head_size = snprintf(head, sizeof head,
                                 "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                 "Content-Length: %d\r\nConnection: close\r\n\r\n",
                                 body_size);
  send(client, head, head_size, 0);
  send(client, body, body_size, 0);
}

static SOCKET listen_on(const char* address, long port) {
  SOCKET server = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (server == INVALID_SOCKET) return server;
  struct sockaddr_in where = {0};
  where.sin_family = AF_INET;
  where.sin_port = htons((u_short)port);
  /* The address must be a dotted IPv4 literal such as 127.0.0.1. A failure at any step closes the
     socket and returns INVALID_SOCKET. */
  if (inet_pton(AF_INET, address, &where.sin_addr) != 1 ||
      bind(server, (struct sockaddr*)&where, sizeof where) != 0 || listen(server, 16) != 0) {
    closesocket(server);
    return INVALID_SOCKET;
  }
  return server;
}

Object* serve_until_interrupted(const char* script, const char* address, long port) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET server = listen_on(address, port);
  char port_text[16];
  snprintf(port_text, sizeof port_text, "%ld", port);
  if (server == INVALID_SOCKET) {
    char message[128];
    snprintf(message, sizeof message, "[WinError %d] cannot listen on %s:%ld", WSAGetLastError(),
             address, port);
    return raise_error(&standin_OSError, message);
  }
  record("listening", address, port_text, NULL);
  /* InterlockedCompareExchange with 0 and 0 is an atomic read of the flag. A select timeout or a
     failed accept simply goes round the loop again. */
  while (!InterlockedCompareExchange(&interrupted, 0, 0)) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(server, &readable);
    struct timeval wait = {0, 100 * 1000};
    if (select(0, &readable, NULL, NULL, &wait) <= 0) continue;
    SOCKET client = accept(server, NULL, NULL);
    if (client == INVALID_SOCKET) continue;
    answer(client, script);
    shutdown(client, SD_SEND);
    closesocket(client);
  }
  closesocket(server);
  record("stopped", script, NULL);
  /* None is returned as a new reference, as from any call. */
  Object* result = none_object();
  result->refs++;
  return result;
}
