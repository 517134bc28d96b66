/*
 * Hands a byte string, in order, to the derived class's put_byte.
 */
#include "text/items.hpp"

namespace bifolix {

void ItemOutput::put_bytes(std::string_view bytes) {
    for (char c : bytes) put_byte(static_cast<unsigned char>(c));
}

}  // namespace bifolix
