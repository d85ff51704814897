/*
 * Decides at build time how the media layer reaches FFmpeg. With TOVI_FFMPEG_LAZY defined, the
 * function list is turned into stubs that resolve the real libraries at run time; without it, the
 * functions are linked in the ordinary way. Both branches set up a group under the same name,
 * ffmpeg, which loadLibraries() opens without knowing which build it is in. ffmpeg::initialize()
 * calls it ahead of other FFmpeg work, so that a missing library shows up as an error there and
 * not in the middle of a job.
 */
#include "Media/FFmpegLoader.h"

#include "FFmpegLoading.h"
#include "Foundation/LazyLibraries.h"

#ifdef TOVI_FFMPEG_LAZY

// The FFmpeg functions the media layer calls, each a stub that opens the
// libraries on the first call. A function the media layer starts to call is
// added here (the link names it when it is missing).
#define TOVI_FFMPEG_FUNCTIONS(F)                                                                                       \
    F(av_audio_fifo_alloc)                                                                                             \
    F(av_audio_fifo_drain)                                                                                             \
    F(av_audio_fifo_free)                                                                                              \
    F(av_audio_fifo_read)                                                                                              \
    F(av_audio_fifo_size)                                                                                              \
    F(av_audio_fifo_write)                                                                                             \
    F(av_buffersink_get_frame)                                                                                         \
    F(av_buffersrc_add_frame)                                                                                          \
    F(av_calloc)                                                                                                       \
    F(av_channel_layout_check)                                                                                         \
    F(av_channel_layout_compare)                                                                                       \
    F(av_channel_layout_copy)                                                                                          \
    F(av_channel_layout_default)                                                                                       \
    F(av_channel_layout_uninit)                                                                                        \
    F(av_color_primaries_from_name)                                                                                    \
    F(av_color_primaries_name)                                                                                         \
    F(av_color_space_from_name)                                                                                        \
    F(av_color_space_name)                                                                                             \
    F(av_color_transfer_from_name)                                                                                     \
    F(av_color_transfer_name)                                                                                          \
    F(av_dict_copy)                                                                                                    \
    F(av_dict_free)                                                                                                    \
    F(av_dict_get)                                                                                                     \
    F(av_dict_set)                                                                                                     \
    F(av_dict_set_int)                                                                                                 \
    F(av_frame_alloc)                                                                                                  \
    F(av_frame_clone)                                                                                                  \
    F(av_frame_copy_props)                                                                                             \
    F(av_frame_free)                                                                                                   \
    F(av_frame_get_buffer)                                                                                             \
    F(av_frame_is_writable)                                                                                            \
    F(av_frame_make_writable)                                                                                          \
    F(av_frame_move_ref)                                                                                               \
    F(av_frame_ref)                                                                                                    \
    F(av_frame_unref)                                                                                                  \
    F(av_freep)                                                                                                        \
    F(av_get_bits_per_sample)                                                                                          \
    F(av_get_bytes_per_sample)                                                                                         \
    F(av_get_packed_sample_fmt)                                                                                        \
    F(av_guess_format)                                                                                                 \
    F(av_interleaved_write_frame)                                                                                      \
    F(av_log_set_callback)                                                                                             \
    F(av_log_set_level)                                                                                                \
    F(av_mallocz)                                                                                                      \
    F(av_opt_set)                                                                                                      \
    F(av_packet_alloc)                                                                                                 \
    F(av_packet_clone)                                                                                                 \
    F(av_packet_free)                                                                                                  \
    F(av_packet_move_ref)                                                                                              \
    F(av_packet_ref)                                                                                                   \
    F(av_packet_rescale_ts)                                                                                            \
    F(av_packet_unref)                                                                                                 \
    F(av_read_frame)                                                                                                   \
    F(av_rescale_q)                                                                                                    \
    F(av_rescale_q_rnd)                                                                                                \
    F(av_sample_fmt_is_planar)                                                                                         \
    F(av_samples_alloc_array_and_samples)                                                                              \
    F(av_samples_copy)                                                                                                 \
    F(av_index_search_timestamp)                                                                                       \
    F(av_seek_frame)                                                                                                   \
    F(av_strdup)                                                                                                       \
    F(av_stream_get_side_data)                                                                                         \
    F(av_stream_new_side_data)                                                                                         \
    F(av_strerror)                                                                                                     \
    F(av_write_trailer)                                                                                                \
    F(avcodec_alloc_context3)                                                                                          \
    F(avcodec_descriptor_get)                                                                                          \
    F(avcodec_find_decoder)                                                                                            \
    F(avcodec_find_encoder)                                                                                            \
    F(avcodec_find_encoder_by_name)                                                                                    \
    F(avcodec_flush_buffers)                                                                                           \
    F(avcodec_free_context)                                                                                            \
    F(avcodec_open2)                                                                                                   \
    F(avcodec_parameters_copy)                                                                                         \
    F(avcodec_parameters_from_context)                                                                                 \
    F(avcodec_parameters_to_context)                                                                                   \
    F(avcodec_receive_frame)                                                                                           \
    F(avcodec_receive_packet)                                                                                          \
    F(avcodec_send_frame)                                                                                              \
    F(avcodec_send_packet)                                                                                             \
    F(avfilter_graph_alloc)                                                                                            \
    F(avfilter_graph_config)                                                                                           \
    F(avfilter_graph_free)                                                                                             \
    F(avfilter_graph_parse2)                                                                                           \
    F(avfilter_inout_free)                                                                                             \
    F(avformat_index_get_entry)                                                                                        \
    F(avformat_alloc_context)                                                                                          \
    F(avformat_alloc_output_context2)                                                                                  \
    F(avformat_close_input)                                                                                            \
    F(avformat_find_stream_info)                                                                                       \
    F(avformat_free_context)                                                                                           \
    F(avformat_new_stream)                                                                                             \
    F(avformat_open_input)                                                                                             \
    F(avformat_query_codec)                                                                                            \
    F(avformat_write_header)                                                                                           \
    F(avio_closep)                                                                                                     \
    F(avio_flush)                                                                                                      \
    F(avio_open2)                                                                                                      \
    F(avio_seek)                                                                                                       \
    F(avio_size)                                                                                                       \
    F(swr_alloc_set_opts2)                                                                                             \
    F(swr_convert)                                                                                                     \
    F(swr_free)                                                                                                        \
    F(swr_get_out_samples)                                                                                             \
    F(swr_init)                                                                                                        \
    F(sws_freeContext)                                                                                                 \
    F(sws_getCachedContext)                                                                                            \
    F(sws_getCoefficients)                                                                                             \
    F(sws_getColorspaceDetails)                                                                                        \
    F(sws_getContext)                                                                                                  \
    F(sws_scale)                                                                                                       \
    F(sws_setColorspaceDetails)

// The list is passed by its macro name, not expanded here, so the receiving macro can apply its
// own F to the entries and derive what it needs from one list. Callers such as makeFrame()
// therefore write av_frame_alloc() the same way in both builds. The first argument is the group
// name that TOVI_LAZY_GROUP looks up below, so the two must stay the same.
TOVI_LAZY_LIBRARIES(ffmpeg, "FFmpeg", TOVI_FFMPEG_FUNCTIONS, TOVI_FFMPEG_SONAMES);

#else

// Stands in for the stubs when FFmpeg is linked directly. It takes neither the function list nor
// the library names, but must use the same group name as the other branch, because loadLibraries()
// is compiled for both.
TOVI_LINKED_LIBRARIES(ffmpeg)

#endif

namespace tovi::ffmpeg {

// An empty result means success and a text means failure, the reverse of a plain success flag:
// initialize() throws as soon as the optional holds a value. It uses only that presence and shows
// its own translated message, so the text returned here doesn't reach the user by that path.
std::optional<QString> loadLibraries()
{
    // Opening the group explicitly gives a caller the chance to handle a failure. A stub reached
    // first would have to open the libraries in the middle of an FFmpeg call, where the called
    // function's return type has no room for a loader's complaint.
    return lazy::open(TOVI_LAZY_GROUP(ffmpeg));
}

} // namespace tovi::ffmpeg
