// The HTTPS operation: request text, and responses from nginx (files, keep-alive, 301/302/403/404)
// and from a small Python TLS server with hand-made replies (split headers, chunks with extensions
// and trailers, bodies that end with the connection, odd header spacing, bytes beyond the body).
#include "HttpsTestPeers.h"
#include "NetworkTestSupport.h"
#include "Network/Https.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

namespace {

u64 httpsNow = 20000000;
u64 httpsClock() { return httpsNow; }

struct Connection {
    std::unique_ptr<HttpsGetOperation> op;
    std::unique_ptr<Socket> socket;
    AddressRecord address{};
    FixedString host{};

    Connection(u16 port, const char* hostName = "localhost") : op(new HttpsGetOperation), socket(new Socket) {
        memset((void*)op.get(), 0, sizeof(HttpsGetOperation));
        memset((void*)socket.get(), 0, sizeof(Socket));
        op->tls.clock = httpsClock;
        op->tls.trustStore = testCertificateTrust();
        socket->clock = httpsClock;
        u8 loopback[4] = {127, 0, 0, 1};
        address = makeAddressRecord(4, loopback, port);
        host = makeString(hostName);
    }
    ~Connection() { closeSocket(socket.get()); }
};

struct Response {
    std::string body;
    u32 done = 0;
    u32 error = 0;
    std::string message;
    int bodyCalls = 0;
};

// Steps the operation a frame at a time until it says done or error.
Response run(Connection* c) {
    Response response;
    HttpsGetResult result;
    // The clock moves on only when it may (see tlsClockMayMove): however slowly the server answers,
    // no time-out of the request runs while it waits.
    for (u64 start = realMicroseconds(); withinPatience(start);) {
        httpsGetOperation(&result, c->op.get(), c->socket.get());
        if (result.body.length > 0) {
            response.body.append((const char*)result.body.data, (size_t)result.body.length);
            response.bodyCalls++;
        }
        if (result.done || result.error) {
            response.done = result.done;
            response.error = result.error;
            response.message = text(result.message);
            return response;
        }
        if (tlsClockMayMove(&c->op->tls, c->socket.get(), 100)) httpsNow += 16667;
    }
    response.message = "no end after a minute: " + text(c->op->tls.message);
    return response;
}

Response get(Connection* c, const std::string& path, const char* user = "", const char* password = "",
             const char* extra = "", const FixedString* host = nullptr) {
    ByteWriter pathText{(i64)path.size(), (i64)path.size(), 0, (u8*)path.data()};
    FixedString u = makeString(user);
    FixedString p = makeString(password);
    FixedString e = makeString(extra);
    buildHttpGetRequest(&pathText, &u, &p, &e, host ? host : &c->host, &c->address, c->op.get());
    return run(c);
}

std::string requestText(const HttpsGetOperation* op) {
    return std::string((const char*)op->outgoing.slots[0].data, (size_t)op->outgoing.slots[0].writer.length);
}

std::string build(const std::string& path, const char* user, const char* password, const char* extra, u16 port) {
    Connection c(port, "tiles.example");
    ByteWriter pathText{(i64)path.size(), (i64)path.size(), 0, (u8*)path.data()};
    FixedString u = makeString(user);
    FixedString p = makeString(password);
    FixedString e = makeString(extra);
    buildHttpGetRequest(&pathText, &u, &p, &e, &c.host, &c.address, c.op.get());
    return requestText(c.op.get());
}

TEST(HttpRequest, TextOfAGetRequest) {
    EXPECT_EQ(build("/tiles/1/2/3.png?key=abc", "", "", "", 443),
              "GET /tiles/1/2/3.png?key=abc HTTP/1.1\r\nHost: tiles.example\r\nUser-Agent: Orvik\r\n\r\n");
    // Another port belongs in the Host header.
    EXPECT_EQ(build("/a", "", "", "", 8443), "GET /a HTTP/1.1\r\nHost: tiles.example:8443\r\nUser-Agent: Orvik\r\n\r\n");
    // RFC 7617's example credentials.
    EXPECT_EQ(build("/a", "Aladdin", "open sesame", "Accept: */*\r\n", 0),
              "GET /a HTTP/1.1\r\nHost: tiles.example\r\nUser-Agent: Orvik\r\n"
              "Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\nAccept: */*\r\n\r\n");
    // A user name without a password sends no credentials.
    EXPECT_EQ(build("/a", "user", "", "", 0), "GET /a HTTP/1.1\r\nHost: tiles.example\r\nUser-Agent: Orvik\r\n\r\n");
}

TEST(HttpRequest, PathsArePercentEncodedWhereTheyMustBe) {
    auto target = [](const std::string& path) {
        std::string request = build(path, "", "", "", 443);
        return request.substr(4, request.find(" HTTP/1.1") - 4);
    };
    EXPECT_EQ(target("/a b/\xc3\xbc\xe2\x82\xac.png"), "/a%20b/%C3%BC%E2%82%AC.png");
    EXPECT_EQ(target("/q?x=\"<{|}>\"&y=%41"), "/q?x=%22%3C%7B%7C%7D%3E%22&y=%41");
    EXPECT_EQ(target("/tab\there\r\nX: y"), "/tab%09here%0D%0AX:%20y");
    EXPECT_EQ(target("/page#section"), "/page");
    EXPECT_EQ(target(""), "/");
    EXPECT_EQ(target("/bad\xff\xfe" "byte"), "/badbyte");
}

TEST(HttpRequest, Base64OfEveryTailLength) {
    const char* cases[][2] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                              {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}};
    for (auto& pair : cases) {
        u8 buffer[64];
        ByteWriter writer = makeByteWriter(buffer, sizeof(buffer));
        appendBase64(pair[0], (i64)strlen(pair[0]), &writer);
        EXPECT_EQ(std::string((char*)buffer, (size_t)writer.length), pair[1]);
    }
}

struct PythonServerFixture : ::testing::Test {
    PythonPeer peer;
    std::string folder;
    u16 port = 0;

    void SetUp() override {
        folder = makeScratchFolder("orvik-https");
        ASSERT_TRUE(makeTestCertificates(folder));
        ASSERT_TRUE(startPythonPeer(&peer, "HttpsTestServer.py"));
        port = (u16)std::stoi(peerCommand(&peer, "start " + folder + "/ec.crt " + folder + "/ec.key"));
    }
    void TearDown() override {
        stopPythonPeer(&peer);
        removeFolder(folder);
    }
    int connections() { return std::stoi(peerCommand(&peer, "connections")); }
};

TEST_F(PythonServerFixture, ContentLengthBodiesWholeOrInPieces) {
    Connection c(port);
    Response r = get(&c, "/length");
    EXPECT_EQ(r.done, 1u) << r.message;
    EXPECT_EQ(r.body, "hello");
    EXPECT_EQ(c.op->statusCode, 200);
    EXPECT_EQ(text(c.op->statusText), "OK");
    EXPECT_EQ(c.op->contentLength, 5);
    EXPECT_EQ(c.op->finished, 1u);

    // Split inside the status line, inside a header name and inside the body.
    r = get(&c, "/split");
    EXPECT_EQ(r.done, 1u) << r.message;
    EXPECT_EQ(r.body, "hello");
    EXPECT_GE(r.bodyCalls, 2);
    EXPECT_EQ(c.op->reused, 1u);

    // 70,000 bytes: many records.
    r = get(&c, "/big");
    EXPECT_EQ(r.done, 1u) << r.message;
    EXPECT_EQ(r.body.size(), 70000u);
    for (size_t i = 0; i < r.body.size(); i++) {
        if ((u8)r.body[i] != (u8)((i * 7 + i / 251) % 256)) {
            ADD_FAILURE() << "byte " << i;
            break;
        }
    }
    EXPECT_EQ(connections(), 1);
}

TEST_F(PythonServerFixture, ChunkedBodiesWithExtensionsAndTrailersLeaveTheConnectionClean) {
    Connection c(port);
    Response r = get(&c, "/chunked");
    EXPECT_EQ(r.done, 1u) << r.message;
    EXPECT_EQ(r.body, "Wikipedia" + std::string("abcdefghijklmnopqrstuvwxyz"));
    EXPECT_EQ(c.op->chunked, 1u);
    EXPECT_EQ(c.op->contentLength, 0);  // the Content-Length beside the chunks means nothing

    // The trailers were consumed: the next response on the kept connection reads from its start.
    r = get(&c, "/length");
    EXPECT_EQ(r.done, 1u) << r.message;
    EXPECT_EQ(r.body, "hello");
    EXPECT_EQ(c.op->reused, 1u);

    r = get(&c, "/chunked-empty");
    EXPECT_EQ(r.done, 1u) << r.message;
    EXPECT_EQ(r.body, "");
    r = get(&c, "/length");
    EXPECT_EQ(r.body, "hello");
    EXPECT_EQ(connections(), 1);
}

TEST_F(PythonServerFixture, MalformedChunksFail) {
    Connection c(port);
    Response r = get(&c, "/bad-chunk-size");
    EXPECT_EQ(r.error, 1u);
    EXPECT_EQ(r.message, "Error reading chunk length");
    r = get(&c, "/bad-chunk-end");
    EXPECT_EQ(r.error, 1u);
    EXPECT_EQ(r.message, "A chunk did not end with CR LF");
    EXPECT_EQ(r.body, "");
    // A failed request never leaves its connection for the next one.
    r = get(&c, "/length");
    EXPECT_EQ(r.done, 1u) << r.message;
    EXPECT_EQ(c.op->reused, 0u);
}

TEST_F(PythonServerFixture, BodiesWithoutLengthEndWithTheConnection) {
    Connection c(port);
    Response r = get(&c, "/until-close");
    EXPECT_EQ(r.done, 1u) << r.message;
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.body.size(), 40000u);
    EXPECT_EQ(c.op->contentLength, 40000);
    EXPECT_EQ(c.op->keepAlive, 0u);

    // Closed without a close_notify, from an HTTP/1.0 server: the body may have been cut anywhere,
    // so it is never taken as whole.
    r = get(&c, "/until-drop");
    EXPECT_EQ(r.done, 0u);
    EXPECT_EQ(r.error, 1u);
    EXPECT_EQ(r.message, "The connection closed before the whole response arrived (3000 body bytes)");
    EXPECT_EQ(c.op->reused, 0u);

    // The next request opens a new connection.
    r = get(&c, "/length");
    EXPECT_EQ(r.body, "hello");
    EXPECT_EQ(connections(), 3);
}

TEST_F(PythonServerFixture, AKeptConnectionThatTheServerClosedIsOpenedAgain) {
    Connection c(port);
    EXPECT_EQ(get(&c, "/idle-close").body, "hello");
    // The server closes its end while the connection waits for the next request.
    for (int i = 0; i < 300; i++) waitBriefly();
    Response r = get(&c, "/length");
    EXPECT_EQ(r.done, 1u) << r.message;
    EXPECT_EQ(r.body, "hello");
    EXPECT_EQ(connections(), 2);
}

TEST_F(PythonServerFixture, OddHeadersAndBytesBeyondTheBody) {
    Connection c(port);
    Response r = get(&c, "/odd");
    EXPECT_EQ(r.done, 1u) << r.message;
    EXPECT_EQ(r.body, "hello");  // not the EXTRA bytes after it
    EXPECT_EQ(text(c.op->statusText), "Fine Thanks");
    EXPECT_EQ(c.op->contentLength, 5);
    EXPECT_EQ(text(c.op->lastModified), "Wed, 21 Oct 2015 07:28:00 GMT");
    EXPECT_EQ(c.op->keepAlive, 0u);

    r = get(&c, "/bare-lf");
    EXPECT_EQ(r.done, 1u) << r.message;
    EXPECT_EQ(r.body, "abc");
    EXPECT_EQ(c.op->lastModified.length, 0);  // nothing carried over from the last response

    r = get(&c, "/bad-length");
    EXPECT_EQ(r.error, 1u);
    EXPECT_EQ(r.message, "Received an unreadable Content-Length");

    // HTTP/1.0 without keep-alive: done, and the connection is not used again.
    r = get(&c, "/http10");
    EXPECT_EQ(r.body, "abc");
    r = get(&c, "/length");
    EXPECT_EQ(c.op->reused, 0u);
    EXPECT_EQ(r.body, "hello");
}

TEST_F(PythonServerFixture, LongHeaders) {
    // 9,000 header bytes with the body behind them in the same records.
    Connection c(port);
    Response r = get(&c, "/long-header");
    EXPECT_EQ(r.done, 1u) << r.message;
    EXPECT_EQ(r.body.size(), 70000u);
    EXPECT_EQ((u8)r.body[0], 0);
    EXPECT_EQ((u8)r.body[69999], (u8)((69999 * 7 + 69999 / 251) % 256));

    r = get(&c, "/huge-header");
    EXPECT_EQ(r.error, 1u);
    EXPECT_EQ(r.message, "The response header is longer than 10000 bytes");
}

TEST_F(PythonServerFixture, NotFoundDeliversNoBody) {
    Connection c(port);
    Response r = get(&c, "/not-found");
    EXPECT_EQ(r.error, 1u);
    EXPECT_EQ(r.message, "Received HTTP Code: 404");
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(c.op->statusCode, 404);
    EXPECT_EQ(c.op->tls.state, (u32)TlsStateAlertDue);

    // An owner that reads the server's explanation gets the body whole and the status to judge.
    Connection keeping(port);
    keeping.op->keepErrorBodies = 1;
    r = get(&keeping, "/not-found");
    EXPECT_EQ(r.done, 1u) << r.message;
    EXPECT_EQ(r.body, "not found");
    EXPECT_EQ(keeping.op->statusCode, 404);
}

TEST_F(PythonServerFixture, TheRequestArrivesAsWritten) {
    Connection c(port, "localhost");
    Response r = get(&c, "/echo/a b", "user", "pass", "X-One: 1\r\n");
    EXPECT_EQ(r.done, 1u) << r.message;
    EXPECT_EQ(r.body, "GET /echo/a%20b HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                          "\r\nUser-Agent: Orvik\r\nAuthorization: Basic dXNlcjpwYXNz\r\nX-One: 1\r\n\r\n");

    // A request of 20,000 bytes goes out in several records.
    std::string pad(19900, 'p');
    std::string request = "GET /echo HTTP/1.1\r\nHost: localhost\r\nX-Pad: " + pad + "\r\n\r\n";
    ByteWriter* writer = beginHttpsRequest(&c.host, &c.address, c.op.get());
    appendBytes(request.data(), (i64)request.size(), writer);
    EXPECT_EQ(writer->overflow, 1);  // a slot holds 16,384 bytes

    request = "GET /echo HTTP/1.1\r\nHost: localhost\r\nX-Pad: " + std::string(16000, 'q') + "\r\n\r\n";
    writer = beginHttpsRequest(&c.host, &c.address, c.op.get());
    appendBytes(request.data(), (i64)request.size(), writer);
    r = run(&c);
    EXPECT_EQ(r.done, 1u) << r.message;
    EXPECT_TRUE(r.body == request) << r.body.size();
}

TEST_F(PythonServerFixture, ConnectionsAreKeptOnlyForTheSameHostAndAddress) {
    Connection c(port);
    EXPECT_EQ(get(&c, "/length").body, "hello");
    EXPECT_EQ(get(&c, "/length").body, "hello");
    EXPECT_EQ(c.op->reused, 1u);
    EXPECT_EQ(connections(), 1);

    // Another host text, even in other letters, resets the connection.
    FixedString other = makeString("LOCALHOST");
    EXPECT_EQ(get(&c, "/length", "", "", "", &other).body, "hello");
    EXPECT_EQ(c.op->reused, 0u);
    EXPECT_EQ(connections(), 2);

    // An abandoned request: the next one starts afresh.
    ByteWriter path{6, 6, 0, (u8*)"/split"};
    FixedString none{};
    buildHttpGetRequest(&path, &none, &none, &none, &c.host, &c.address, c.op.get());
    HttpsGetResult result;
    httpsGetOperation(&result, c.op.get(), c.socket.get());
    EXPECT_EQ(get(&c, "/length").body, "hello");
    EXPECT_EQ(c.op->reused, 0u);
}

struct NginxFixture : ::testing::Test {
    std::string folder;
    PeerProcess nginx;
    u16 port = 0;
    std::string tile;

    void SetUp() override {
        folder = makeScratchFolder("orvik-nginx");
        ASSERT_TRUE(makeTestCertificates(folder));
        ASSERT_TRUE(runCommand("mkdir -p " + folder + "/www/tiles/0/0"));
        ASSERT_TRUE(runCommand("/usr/bin/python3 -c \"from PIL import Image; "
                               "Image.radial_gradient('L').convert('RGB').save('" + folder + "/www/tiles/0/0/0.png')\""));
        writeTextFile(folder + "/www/a b \xc3\xbc.txt", "spaced");
        tile = readTextFile(folder + "/www/tiles/0/0/0.png");
        ASSERT_TRUE(startNginx(&nginx, folder, &port)) << readTextFile(folder + "/error.log");
    }
    void TearDown() override {
        stopPeerProcess(&nginx);
        removeFolder(folder);
    }
};

TEST_F(NginxFixture, FilesStatusesAndKeepAlive) {
    Connection c(port);
    Response r = get(&c, "/tiles/0/0/0.png");
    EXPECT_EQ(r.done, 1u) << r.message;
    EXPECT_EQ(r.body.size(), tile.size());
    EXPECT_TRUE(r.body == tile);
    EXPECT_EQ(c.op->contentLength, (i64)tile.size());
    EXPECT_GT(c.op->lastModified.length, 20);

    r = get(&c, "/a b \xc3\xbc.txt");
    EXPECT_EQ(r.done, 1u) << r.message;
    EXPECT_EQ(r.body, "spaced");
    EXPECT_EQ(c.op->reused, 1u);

    const std::pair<const char*, int> failures[] = {
        {"/missing.png", 404}, {"/forbidden", 403}, {"/moved", 301}, {"/redirect", 302}};
    for (auto& [path, code] : failures) {
        r = get(&c, path);
        EXPECT_EQ(r.error, 1u) << path;
        EXPECT_EQ(r.message, "Received HTTP Code: " + std::to_string(code));
        EXPECT_EQ(r.body, "");
        EXPECT_EQ(c.op->statusCode, code);
    }
    r = get(&c, "/tiles/0/0/0.png");
    EXPECT_TRUE(r.body == tile);

    // The first three requests shared one connection; every failure closed its own. nginx logs a
    // request after its response has gone out: wait for the seventh line (a guard against a hang).
    std::vector<std::string> log;
    std::string all = readTextFile(folder + "/access.log");
    auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::count(all.begin(), all.end(), '\n') < 7 && std::chrono::steady_clock::now() < guard) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        all = readTextFile(folder + "/access.log");
    }
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find('\n', start);
        log.push_back(all.substr(start, end - start));
        start = end == std::string::npos ? all.size() : end + 1;
    }
    ASSERT_EQ(log.size(), 7u) << all;
    EXPECT_EQ(words(log[0])[0], words(log[1])[0]);
    EXPECT_EQ(words(log[1])[0], words(log[2])[0]);
    EXPECT_EQ(words(log[1])[2], "/a%20b%20%C3%BC.txt");
    for (size_t i = 3; i < log.size(); i++) EXPECT_NE(words(log[i])[0], words(log[i - 1])[0]) << all;
}

}  // namespace
