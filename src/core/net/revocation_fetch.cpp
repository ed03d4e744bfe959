/*
 * Adapts the revocation checker's fetch callback to HttpClient. Each call copies the method, URL,
 * body and timeout into a request and adds Content-Type only when one is given. It returns the
 * status and body, and turns any std::exception from the client into a Failure carrying its text.
 */
#include "core/net/revocation_fetch.h"

#include <exception>
#include <utility>

namespace korvessa::net {

crypto::HttpFetch revocationFetch() { return revocationFetch(HttpClient()); }

crypto::HttpFetch revocationFetch(HttpClient client) {
    return [client = std::move(client)](const crypto::FetchRequest& fetch) -> Result<crypto::HttpReply> {
        HttpRequest request;
        request.method = fetch.method;
        request.url = fetch.url;
        request.body = fetch.body;
        request.timeout = fetch.timeout;
        if (!fetch.contentType.empty()) request.headers.push_back({"Content-Type", fetch.contentType});
        try {
            HttpResponse response = client.send(request);
            return Result<crypto::HttpReply>::ok(crypto::HttpReply{response.status, std::move(response.body)});
        } catch (const std::exception& e) {
            return Failure{AppException(e.what())};
        }
    };
}

}  // namespace korvessa::net
