// The session's intervals in one place, so tests can shorten them.
#pragma once

struct SessionTimings
{
    int reconnectMs = 3000;     // next attempt after a disconnection
    int pingMs = 1000;          // pause between pong and the next ping
    int connectRetryMs = 5000;  // CONNECT repeated until CONNECTED arrives
    int pongTimeoutMs = 10000;  // no pong this long after a ping: the link is dead
    int openTimeoutMs = 10000;  // no WebSocket handshake this long after opening: give up the attempt
    int lowQualityMs = 200;     // round trips above this are low quality

    static SessionTimings &current()
    {
        static SessionTimings timings;
        return timings;
    }
};
