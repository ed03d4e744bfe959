// Walks arbitrary bytes as DER, descending into every constructed element,
// and checks that a canonical element written back gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/der/der_reader.h"
#include "core/der/der_writer.h"

namespace {

using korvessa::ByteView;
using korvessa::der::Element;
using korvessa::der::Reader;

void walk(Reader r) {
    Element e;
    while (r.readElement(e)) {
        // Re-encoding tag + content must reproduce the element: the reader
        // only accepts minimal definite lengths.
        korvessa::der::Writer w;
        w.element(e.tag, e.content);
        if (w.bytes().size() != e.encoding.size() ||
            !std::equal(w.bytes().begin(), w.bytes().end(), e.encoding.begin()))
            std::abort();
        if (e.tag & 0x20) walk(Reader(e.content, r.depth() + 1));
        std::string oid;
        Reader single(e.encoding);
        (void)single.readOid(oid);
        ByteView v;
        std::uint8_t unused;
        Reader again(e.encoding);
        (void)again.readBitString(v, unused);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    walk(Reader(ByteView(data, size)));
    return 0;
}
