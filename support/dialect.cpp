#include "support/dialect.h"

namespace pakwash {

Dialect dialect = Dialect::Dos;

}  // namespace pakwash
