# What liboverlayhook.so shows the process it is preloaded into: every name it
# offers, with C linkage (the two GUI methods mangled), functions as code and
# data objects as data; and no code that runs when it is loaded.
#
# Included by tests/CMakeLists.txt, this file registers the check; run with
# cmake -P (NM, LIB set), it is the check.

set(_overlay_functions
    # MSP, configuration, UDP, dictionary, sysfs
    msp_process_data construct_msp_command msp_data_from_msg displayport_process_message
    get_boolean_config_value get_integer_config_value get_string_config_value
    connect_to_server bind_socket open_dict get_int_from_fs
    # service loop, maps, rendering, toasts, status overlay
    osd_directfb osd_enable osd_disable osd_message_callback
    write_character clear_screen set_options select_mode_for_resolution
    font_file_path load_font_page load_fonts
    draw_complete render_frame draw_character_map
    toast_load_config toast toast_pop do_toast overlay_write_text show_air_status
    # interposed vendor entry points
    _ZN24MMSFBWindowManagerThread10threadMainEv
    _ZN23GlassVideoChnlUIManager19setNextVideoChannelE19GlassVideoChannelId
    duss_hal_mem_alloc duss_hal_display_aquire_plane duss_hal_display_plane_blending_set
    duss_osal_task_create
    # display output, goggles model
    vendor_display_state_alloc vendor_display_state_free vendor_display_open_framebuffer
    vendor_display_open_framebuffer_injected vendor_display_push_frame vendor_display_get_fb_address
    vendor_display_close_framebuffer
    vendor_goggles_are_v2 vendor_stop_goggles vendor_start_goggles
    # radio statistics page
    open_vendor_radio_shm close_vendor_radio_shm vendor_radio_latency_ms vendor_radio_mbits
    frm_width frm_height fps enc_strategy lcdc_underflow_cnt enc_sto_frm_dropped enc_lv_frm_dropped
    mipi_csi_frm_dropped display_frm_dropped audio_pts local_fps_num local_fps_den frame_delay_e2e
    cam_frame_interval outliner_frame_interval outliner_frame_interval_cnt max_frame_delay_e2e
    min_frame_delay_e2e avg_frame_delay_e2e if_switch if_change_pipe if_pb_pause
    liveview_pipeline_running avIn_pipeline_running avIn_stream_type pb_flush disp_pannel_need_reset
    pad frm_idx frm_isI frm_len frm_dsti frm_dstf channel_status dec_err_status cur_time delta_time
    dbg_msc dbg_ap_ready dbg_cp_ready local_id cp_state cp_report cp_report_seq client_type
    cp_boot_status0 cp_boot_status1 board_version board_sub_version machine_role is_reverse cp_tx_power
    gnd_type cp_sssfn ulow_en mipi_rx_response liveview_broken_status reserved01 reserved02
    ap_reboot_flag ap_reboot_ack_flag secure_sync_flag reserve00 area_state area_substate GsCtrl
    GsSubState com_uart_status fcr_rx_status fcr_tx_status frm_idx_for_display frm_delay_for_display
    wifi_sdr_mode frm_isI_for_display country_code frm_len_for_display delta_time_for_display
    uint8_t_reboot_reason field_0x85 field_0x86 field_0x87 cpa7_version dsp_version
    u8_dual_band_capability
    # FakeHD, recording, playback
    load_fakehd_config fakehd_enable fakehd_disable fakehd_is_enabled fakehd_reset
    fakehd_map_sd_character_map_to_hd
    rec_load_config rec_is_enabled rec_is_osd_recording rec_is_gls_recording rec_start rec_stop
    rec_write_frame rec_util_osd_path_from_video_path
    rec_pb_load_config rec_pb_is_enabled rec_pb_is_ready rec_pb_gls_is_playing rec_pb_start
    rec_pb_get_config rec_pb_do_next_frame rec_pb_stop)
set(_overlay_data
    event_fd last_render
    toast_enabled bottomStackPointer topStackPointer now lasttoastremoval
    duss_hal_display_plane_blending_set2
    fakehd_enabled fakehd_menu_switch_x fakehd_menu_switch_y
    rec_lv_transcode rec_pb_cp_vdec rec_pb_vdec_local_player duss_osal_task_create_orig
    rec_pb_start_attempted)

if(NOT CMAKE_SCRIPT_MODE_FILE)
  if(TARGET overlayhook)
    add_test(NAME overlayhook_library_interface
             COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIB=$<TARGET_FILE:overlayhook>
                     -P ${CMAKE_CURRENT_LIST_FILE})
  endif()
  return()
endif()

execute_process(COMMAND ${NM} -D --defined-only ${LIB} OUTPUT_VARIABLE _dynamic RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${LIB}")
endif()
set(_faults "")
foreach(_name ${_overlay_functions})
  if(NOT _dynamic MATCHES "[ \t][T][ \t]${_name}(@[^\n]*)?\n")
    list(APPEND _faults "function ${_name}")
  endif()
endforeach()
foreach(_name ${_overlay_data})
  if(NOT _dynamic MATCHES "[ \t][BDGS][ \t]${_name}(@[^\n]*)?\n")
    list(APPEND _faults "data object ${_name}")
  endif()
endforeach()

# A dynamic initialiser (a global with a constructor or a run-time value) is
# compiled into a _GLOBAL__sub_I_<file> function that the loader runs. The
# sanitizers' own module constructors carry a priority (_GLOBAL__sub_I_00099_...)
# and are no part of the library.
execute_process(COMMAND ${NM} ${LIB} OUTPUT_VARIABLE _all RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "${NM} could not read the symbol table of ${LIB}")
endif()
string(REGEX MATCHALL "_GLOBAL__sub_I_[^\n]*" _initialisers "${_all}")
foreach(_initialiser ${_initialisers})
  if(NOT _initialiser MATCHES "^_GLOBAL__sub_I_[0-9][0-9][0-9][0-9][0-9]_")
    list(APPEND _faults "code run at load: ${_initialiser}")
  endif()
endforeach()

if(_faults)
  list(JOIN _faults "\n  " _text)
  message(FATAL_ERROR "${LIB}:\n  ${_text}")
endif()
