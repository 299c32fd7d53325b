/*
 * Answers the web view's requests under the app scheme and injects the page scripts. A request
 * path is matched first against the held replies, then against the asset table; a miss in either
 * ends as a "not found" error. What is found goes out as a response with status 200, either from a
 * whole buffer or from a stream that is still being filled. The handler keeps no state of its own:
 * it works from the table pointer given at registration and the shared store of held replies.
 */
#include "shell/gtk/app_scheme.h"

#include <string_view>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "shell/common/held_replies.h"
#include "shell/gtk/stream_input.h"

namespace tw::gtk {
namespace {

void not_found(WebKitURISchemeRequest* request) {
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

// Answers with the bytes as they are, without copying them again.
void finish(WebKitURISchemeRequest* request, std::vector<std::uint8_t> data, const char* mime_type) {
  // The vector moves to the heap because WebKit reads the body after this function has returned.
  // The GBytes owns it from here, and the callback below deletes it when the last reference goes.
  auto* body = new std::vector<std::uint8_t>(std::move(data));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer p) {
        auto* v = static_cast<std::vector<std::uint8_t>*>(p);
        // Read before the delete, since the size is gone with the vector. The limit is 1 << 20 =
        // 1048576 bytes.
        const bool large = v->size() >= (1u << 20);
        delete v;
#ifdef __GLIBC__
        // A large answer (a part of the vault) lies in the heap's arenas, which keep it once
        // freed: give the pages back.
        if (large) malloc_trim(0);
#else
        (void)large;
#endif
      },
      body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime_type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Drops only the local references; the request, the response and the stream hold their own for
  // as long as they need them.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Answers with the bytes as they come; the length is not known beforehand.
void finish_streaming(WebKitURISchemeRequest* request, std::shared_ptr<ByteStream> source) {
  GInputStream* stream = byte_stream_input_new(std::move(source));
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, -1);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* table = static_cast<const AssetTable*>(data);
  const char* raw = webkit_uri_scheme_request_get_path(request);
  // A string_view must not be built from a null pointer, so a missing path becomes an empty one.
  const std::string_view path = raw ? raw : "";
  // Tested before the assets, so an asset whose path starts with this prefix can never be served.
  if (path.starts_with(kHeldReplyPath)) {
    auto held = held_replies().take(path.substr(kHeldReplyPath.size()));
    if (!held) return not_found(request);
    // A held reply is either a stream or a finished byte vector; std::get below would throw on any
    // other kind.
    if (auto* stream = std::get_if<std::shared_ptr<ByteStream>>(&*held)) return finish_streaming(request, std::move(*stream));
    return finish(request, std::move(std::get<std::vector<std::uint8_t>>(*held)), "application/octet-stream");
  }
  auto asset = serve_asset(*table, path);
  if (!asset) return not_found(request);
  finish(request, std::move(asset->body), asset->mime_type.c_str());
}

}  // namespace

void register_app_scheme(WebKitWebContext* ctx, const AssetTable* table) {
  // The table is passed as a bare pointer with no destroy callback, so it must stay alive and in
  // place for as long as the context can send requests. The const_cast only fits the gpointer
  // parameter; the handler casts back to const.
  webkit_web_context_register_uri_scheme(ctx, kAppScheme, on_app_request, const_cast<AssetTable*>(table), nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kAppScheme);
}

void install_bridge_scripts(WebKitUserContentManager* ucm, const std::vector<std::string>& scripts) {
  for (const auto& s : scripts) {
    // Scripts run in the order they are added, so the caller puts first the one that must wrap
    // postMessage before the others use it. With both URI lists null they run on whatever address
    // the top frame loads, so a script meant only for the app's pages has to check the location
    // itself.
    WebKitUserScript* us = webkit_user_script_new(s.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
  }
}

}  // namespace tw::gtk
