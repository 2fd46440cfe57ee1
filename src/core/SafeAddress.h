#pragma once

class QUrl;

namespace tolvin {

// An address the program may fetch from or send to: https to any host, or http to this machine
// ("localhost" or a loopback address). Every other scheme (file, ftp, ...) and plain http over
// the network is refused, so that nothing the program fetches can be read or changed on the way
// and no address can make it open a network share.
bool isSafeAddress(const QUrl& url);

} // namespace tolvin
