#include "transfer/test/LocalServer.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <stdexcept>

namespace varno::testing
{
namespace
{
EVP_PKEY* makeKey()
{
    EVP_PKEY* key = EVP_EC_gen ("P-256");
    if (key == nullptr)
        throw std::runtime_error ("cannot make a test key");
    return key;
}

void addExtension (X509* certificate, X509* issuer, int id, const std::string& value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb (&context);
    X509V3_set_ctx (&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid (nullptr, &context, id, value.c_str());
    if (extension == nullptr)
        throw std::runtime_error ("cannot make a test certificate extension");
    X509_add_ext (certificate, extension, -1);
    X509_EXTENSION_free (extension);
}

std::unique_ptr<Certificate> makeCertificate (const std::string& commonName, const Certificate* issuer,
                                              const std::string& subjectAltName)
{
    auto made = std::make_unique<Certificate>();
    made->key = makeKey();
    made->certificate = X509_new();
    X509* certificate = made->certificate;
    X509_set_version (certificate, 2);
    static long serial = 1;
    ASN1_INTEGER_set (X509_get_serialNumber (certificate), serial++);
    X509_gmtime_adj (X509_getm_notBefore (certificate), -3600);
    X509_gmtime_adj (X509_getm_notAfter (certificate), 24 * 3600);
    X509_set_pubkey (certificate, made->key);
    X509_NAME* name = X509_get_subject_name (certificate);
    X509_NAME_add_entry_by_txt (name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*> (commonName.c_str()),
                                -1, -1, 0);
    X509* issuerCertificate = issuer != nullptr ? issuer->certificate : certificate;
    X509_set_issuer_name (certificate, X509_get_subject_name (issuerCertificate));
    if (issuer == nullptr)
    {
        addExtension (certificate, issuerCertificate, NID_basic_constraints, "critical,CA:TRUE");
        addExtension (certificate, issuerCertificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    }
    else
    {
        addExtension (certificate, issuerCertificate, NID_basic_constraints, "CA:FALSE");
        addExtension (certificate, issuerCertificate, NID_subject_alt_name, subjectAltName);
        addExtension (certificate, issuerCertificate, NID_ext_key_usage, "serverAuth");
    }
    addExtension (certificate, issuerCertificate, NID_subject_key_identifier, "hash");
    if (X509_sign (certificate, issuer != nullptr ? issuer->key : made->key, EVP_sha256()) == 0)
        throw std::runtime_error ("cannot sign a test certificate");
    return made;
}

bool isAddress (const std::string& host)
{
    return host.find_first_not_of ("0123456789.") == std::string::npos;
}
} // namespace

Certificate::Certificate() = default;

Certificate::~Certificate()
{
    X509_free (certificate);
    EVP_PKEY_free (key);
}

std::string Certificate::pem() const
{
    BIO* memory = BIO_new (BIO_s_mem());
    PEM_write_bio_X509 (memory, certificate);
    char* data = nullptr;
    const long length = BIO_get_mem_data (memory, &data);
    std::string text (data, static_cast<size_t> (length));
    BIO_free (memory);
    return text;
}

std::unique_ptr<Certificate> makeAuthority (const std::string& commonName)
{
    return makeCertificate (commonName, nullptr, {});
}

std::unique_ptr<Certificate> issueServerCertificate (const Certificate& authority, const std::string& hostName)
{
    return makeCertificate (hostName, &authority, (isAddress (hostName) ? "IP:" : "DNS:") + hostName);
}

LocalServer::LocalServer() : impl (std::make_unique<httplib::Server>()) {}

LocalServer::LocalServer (const Certificate& certificate)
    : impl (std::make_unique<httplib::SSLServer> (certificate.certificate, certificate.key)), secure (true)
{}

LocalServer::~LocalServer()
{
    impl->stop();
    if (thread.joinable())
        thread.join();
}

void LocalServer::start()
{
    boundPort = impl->bind_to_any_port ("127.0.0.1");
    if (boundPort <= 0)
        throw std::runtime_error ("cannot bind a local test server");
    thread = std::thread ([this] { impl->listen_after_bind(); });
    while (! impl->is_running())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

std::string LocalServer::url (const std::string& path, const std::string& host) const
{
    return std::string (secure ? "https://" : "http://") + host + ":" + std::to_string (boundPort) + path;
}
} // namespace varno::testing
