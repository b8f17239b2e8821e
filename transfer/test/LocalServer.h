#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

namespace varno::testing
{
/** A key and certificate in OpenSSL's form, freed with the object. */
struct Certificate
{
    Certificate();
    ~Certificate();
    Certificate (const Certificate&) = delete;
    Certificate& operator= (const Certificate&) = delete;

    /** The certificate in PEM form, as a CA bundle file holds it. */
    std::string pem() const;

    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
};

/** A self-signed certificate authority made now, valid for a day. */
std::unique_ptr<Certificate> makeAuthority (const std::string& commonName);

/** A server certificate for `hostName` (a DNS name, or an IPv4 address given as an IP name),
    signed by `authority`. */
std::unique_ptr<Certificate> issueServerCertificate (const Certificate& authority, const std::string& hostName);

/** An HTTP or HTTPS server on a free loopback port, serving on a thread of its own from start()
    until the object goes. Register routes on server() before start(). */
class LocalServer
{
public:
    /** Plain HTTP. */
    LocalServer();
    /** HTTPS with `certificate` (which must outlive nothing: the server keeps its own reference). */
    explicit LocalServer (const Certificate& certificate);
    ~LocalServer();

    httplib::Server& server() { return *impl; }
    void start();

    /** "http://127.0.0.1:PORT" + path (https for a secure server), or with another host name. */
    std::string url (const std::string& path, const std::string& host = "127.0.0.1") const;
    int port() const { return boundPort; }

private:
    std::unique_ptr<httplib::Server> impl;
    bool secure = false;
    int boundPort = 0;
    std::thread thread;
};
} // namespace varno::testing
