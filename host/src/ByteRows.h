#pragma once

// Internal to the host library: how Read::fillRow tells from_byte that the
// row being filled holds bytes.

namespace Caldric {
namespace Image {

class Row;

namespace detail {

// The row Read::fillRow is filling on this thread when that row holds bytes;
// null otherwise. A reader's own threads see null and deliver floats.
extern thread_local Row* byteRow;

}  // namespace detail
}  // namespace Image
}  // namespace Caldric
