// The session's intervals in one place, so tests can shorten them.
#pragma once

struct SessionTimings
{
    int reconnectMs = 3000;     // next attempt after a disconnection
    int pingMs = 1000;          // pause between pong and the next ping
    int connectRetryMs = 5000;  // CONNECT repeated until CONNECTED arrives
    // CONNECT frames left unanswered before the connection is given up: one retry interval after
    // the last of them, the connection is closed and opened again as after any disconnection.
    int connectAttempts = 3;
    // A ping unanswered and nothing at all heard from the server this long: the link is dead.
    // Three ping periods and more: a slow server's late pongs still come well within it.
    int deadLinkMs = 30000;
    int openTimeoutMs = 10000;  // no WebSocket handshake this long after opening: give up the attempt
    int lowQualityMs = 200;     // round trips above this are low quality

    static SessionTimings &current()
    {
        static SessionTimings timings;
        return timings;
    }
};
