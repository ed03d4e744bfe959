/*
 * Serves fixed replies over HTTPS on loopback, using the server-a certificate and key, from a
 * path-to-reply table that tests fill with set(). One catch-all GET route looks up each path and
 * answers 404 for unknown ones. It counts every request per path and keeps the query parameters of
 * each answered one. The server's handler threads write the table, counts and queries while the
 * test thread reads them, so every access holds m_mutex.
 */
#pragma once

// The application's server as the tests need it: an HTTPS server on
// loopback under the test CA "ca-a" (in the test's cacert.pem, in no system
// store) that serves a manifest and files, counting the requests per path.

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "core/base/bytes.h"
#include "support/loopback_servers.h"

namespace korvessa::test {

class ManifestServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
    };

    // `extraRoutes` come before the table's catch-all route.
    explicit ManifestServer(const std::function<void(httplib::Server&)>& extraRoutes = {})
        : m_server(netPki().file("server-a.pem"), netPki().file("server-a.key")) {
        if (extraRoutes) extraRoutes(m_server.server());
        m_server.server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(m_mutex);
            // Counted before the lookup, so requests that end in 404 also show in hits().
            ++m_hits[req.path];
            const auto it = m_replies.find(req.path);
            if (it == m_replies.end()) {
                res.status = 404;
                res.set_content("not here", "text/plain");
                return;
            }
            res.status = it->second.status;
            res.set_content(it->second.body, "application/octet-stream");
            // Only answered paths keep their parameters, and a later request to the same path
            // replaces what an earlier one left.
            m_queries[req.path] = req.params;
        });
        m_server.start();
    }

    void set(const std::string& path, std::string body, int status = 200) {
        std::lock_guard lock(m_mutex);
        m_replies[path] = Reply{status, std::move(body)};
    }
    void set(const std::string& path, const Bytes& body) { set(path, toString(body)); }
    int hits(const std::string& path) const {
        std::lock_guard lock(m_mutex);
        const auto it = m_hits.find(path);
        return it == m_hits.end() ? 0 : it->second;
    }
    // Builds a copy under the lock, so the caller's map stays fixed while the server goes on
    // answering; a path never answered gives an empty map.
    std::multimap<std::string, std::string> query(const std::string& path) const {
        std::lock_guard lock(m_mutex);
        const auto it = m_queries.find(path);
        return it == m_queries.end() ? std::multimap<std::string, std::string>{}
                                     : std::multimap<std::string, std::string>(it->second.begin(), it->second.end());
    }
    std::string url(const std::string& path) const { return m_server.url(path); }
    httplib::Server& raw() { return m_server.server(); }

private:
    LoopbackServer m_server;
    mutable std::mutex m_mutex;
    std::map<std::string, Reply> m_replies;
    std::map<std::string, int> m_hits;
    std::map<std::string, httplib::Params> m_queries;
};

}  // namespace korvessa::test
