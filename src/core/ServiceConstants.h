#pragma once

// The service's fixed names, kept in one place. Code reads them through
// Utils::mailDomain() and friends; tests may read them here.
namespace ServiceConstants {

// The service's own mail domain: addresses "user@norvanemail.com".
inline constexpr char kMailDomain[] = "norvanemail.com";
// The domain under which the users' home servers have their host names.
inline constexpr char kHomeServerDomain[] = "norvanehome.net";
// The large public provider that ignores dots in the local part of its addresses.
inline constexpr char kPublicProviderDomain[] = "gmail.com";
// The registry server used when config.cfg names none.
inline constexpr char kRegistryHost[] = "registry.norvanemail.com";
inline constexpr unsigned short kRegistryPort = 443;
// The feedback endpoint that receives problem reports, used when config.cfg names none.
inline constexpr char kFeedbackHost[] = "feedback.norvanemail.com";
inline constexpr unsigned short kFeedbackPort = 9002;
// The update server (HTTPS) used when config.cfg names none.
inline constexpr char kUpdateHost[] = "update.norvanemail.com";
inline constexpr unsigned short kUpdatePort = 443;
// The what-is-my-address page (plain HTTP) used when config.cfg names none.
inline constexpr char kExternalIpUrl[] = "http://myip.norvanemail.com:8245";
// The service's web site and its pages elsewhere, linked from the invitation.
inline constexpr char kWebSiteUrl[] = "https://www.norvanemail.com";
inline constexpr char kFacebookPageUrl[] = "https://www.facebook.com/norvanemail";
inline constexpr char kTwitterPageUrl[] = "https://twitter.com/norvanemail";

} // namespace ServiceConstants
