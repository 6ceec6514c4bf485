// An answer as it goes on the wire: status line, headers and body written into one buffer that a
// connection reuses from answer to answer.
#pragma once

#include <string>

#include "vekhttpserver/http_message.h"

namespace vek {

// Appends `answer` to `out` as an HTTP/1.1 response: the handler's headers in their order, then
// "Content-Type: text/plain; charset=utf-8" when the handler set none and the body is not empty,
// "Connection: close" when the connection ends after it, and "Content-Length".
//
// Returns false and appends nothing when the answer needs the general serializer: a header it has
// to merge or rewrite (a name given twice, Connection, Content-Length, Transfer-Encoding, a value
// with blanks around it) or a status outside 200-999 or one that carries no body (204, 304).
bool AppendAnswer(std::string& out, const HttpResponse& answer, bool keepAlive);

}  // namespace vek
