// The URL escapers: a filter on the scheme, and percent-encoding for a whole
// URL (normalising) or for a part of one (escaping).
#pragma once

#include "tools/strip/stringify.h"
#include "tools/strip/text.h"

namespace tarn::strip {

// The value unchanged if it has no scheme or an http, https or mailto one
// (compared after lower-casing), else "#ZgotmplZ". A value marked as URL comes
// back unchanged.
Text urlFilter(Args args);

// Percent-encodes every byte but the unreserved ones (letters, digits, - . _ ~).
Text urlEscaper(Args args);

// Percent-encodes only the bytes that may not stand in a URL at all; reserved
// characters and existing %XX escapes stay.
Text urlNormalizer(Args args);

// The worker of both: `norm` chooses normalising. A value marked as URL is
// always normalised, never escaped. The text itself when no byte was encoded.
Text urlProcessor(bool norm, Args args);

}  // namespace tarn::strip
