// The Windows build's third-party libraries (tools/windows-deps.sh), linked statically into one
// program: each is called once, as the client calls it, to show that it was built for this system.
#include <curl/curl.h>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <openssl/evp.h>

#include <windows.h>

#include <unrar/dll.hpp>

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>

// ssl_version must name Schannel as the TLS backend. The protocol list must be exactly http and
// https in that order, each followed by a space, so any extra protocol makes the string differ.
TEST (WindowsLibraries, CurlUsesSchannelAndSpeaksHttpOnly)
{
    const auto* info = curl_version_info (CURLVERSION_NOW);
    ASSERT_NE (info->ssl_version, nullptr);
    EXPECT_NE (std::string (info->ssl_version).find ("Schannel"), std::string::npos) << info->ssl_version;
    std::string protocols;
    for (auto* protocol = info->protocols; *protocol != nullptr; ++protocol)
        protocols += std::string (*protocol) + " ";
    EXPECT_EQ (protocols, "http https ");
}

// The interface version reported at run time must equal RAR_DLL_VERSION from the header this test
// was compiled against.
TEST (WindowsLibraries, UnrarReportsItsInterfaceVersion)
{
    EXPECT_EQ (RARGetDllVersion(), RAR_DLL_VERSION);
}

// EVP_Digest returns 1 on success. Each byte is written as two hex digits with a leading zero, and
// the result is compared with the fixed expected string.
TEST (WindowsLibraries, OpensslDigestsAbc)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ASSERT_EQ (EVP_Digest ("abc", 3, digest, &length, EVP_sha1(), nullptr), 1);
    std::ostringstream hex;
    for (unsigned int i = 0; i < length; ++i)
        hex << std::hex << std::setw (2) << std::setfill ('0') << static_cast<int> (digest[i]);
    EXPECT_EQ (hex.str(), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// Listening on loopback port 0 lets the system pick a free port, and DHT, LSD, UPnP and NAT-PMP
// are turned off. A nonzero listen_port then shows that the socket was bound.
TEST (WindowsLibraries, TorrentSessionStartsAndStops)
{
    lt::settings_pack settings;
    settings.set_str (lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    settings.set_bool (lt::settings_pack::enable_dht, false);
    settings.set_bool (lt::settings_pack::enable_lsd, false);
    settings.set_bool (lt::settings_pack::enable_upnp, false);
    settings.set_bool (lt::settings_pack::enable_natpmp, false);
    lt::session session (settings);
    EXPECT_TRUE (session.is_valid());
    EXPECT_NE (session.listen_port(), 0);
    session.abort();
}
