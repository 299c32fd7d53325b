#pragma once
// A GInputStream over a ByteStream: reads complete as the producer's bytes come, without a
// thread waiting for them. Closing it (or dropping it) cancels the producer.
#include <gio/gio.h>

#include <memory>

#include "shell/common/byte_stream.h"

namespace tw::gtk {

GInputStream* byte_stream_input_new(std::shared_ptr<ByteStream> source);

}  // namespace tw::gtk
