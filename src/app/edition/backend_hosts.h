#pragma once

// The hosts the app calls as its backend are build settings; one left empty names the local
// backend stand-in on 127.0.0.1, at the port the edition's library was built with.

#include <QString>

namespace tavrel {

// Defined by the edition-settings unit: the stand-in's port for this app library.
int editionLocalBackendPort();

// `configured` ("host" or "host:port") as it is, or "127.0.0.1:<port>" when it is empty.
QString backendHost(const char* configured);

}  // namespace tavrel
