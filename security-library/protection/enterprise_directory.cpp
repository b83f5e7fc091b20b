// The kernel looks for the enterprise user-database library in the product
// directory, which this part of the library knows how to find.
#include "security-library/kernel/enterprise_library.h"
#include "security-library/protection/product_directory.h"

namespace {

const bool registered = (osv::kvx::setProductDirectorySource(&osv::kvx::productDirectory), true);

}  // namespace
