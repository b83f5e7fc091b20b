#pragma once
// What the security library's tests share: hex text and test bytes, vector
// files, the status catcher and the request runner. OpenSSL as the reference
// implementation is apart, in openssl_reference.h.
#include "security-library/testing/bytes.h"
#include "security-library/testing/request_runner.h"
#include "security-library/testing/status_catcher.h"
#include "security-library/testing/vector_file.h"
