// SPDX-License-Identifier: GPL-3.0-or-later
// The element index tables of Betaflight (4.3 to 2025.12) and INAV (7.1 to
// 9.0): both enums only ever grow at the end, so one table per firmware with
// the version each index first appeared in gives every version's table.
#include "tools/preview/editor_tables.h"

namespace {

// since: major * 100 + minor of the first version with that index.
constexpr editor_element_name BETAFLIGHT[] = {
    {"OSD_RSSI_VALUE", nullptr, 403},
    {"OSD_MAIN_BATT_VOLTAGE", nullptr, 403},
    {"OSD_CROSSHAIRS", nullptr, 403},
    {"OSD_ARTIFICIAL_HORIZON", nullptr, 403},
    {"OSD_HORIZON_SIDEBARS", nullptr, 403},
    {"OSD_ITEM_TIMER_1", nullptr, 403},
    {"OSD_ITEM_TIMER_2", nullptr, 403},
    {"OSD_FLYMODE", nullptr, 403},
    {"OSD_CRAFT_NAME", nullptr, 403},
    {"OSD_THROTTLE_POS", nullptr, 403},
    {"OSD_VTX_CHANNEL", nullptr, 403},
    {"OSD_CURRENT_DRAW", nullptr, 403},
    {"OSD_MAH_DRAWN", nullptr, 403},
    {"OSD_GPS_SPEED", nullptr, 403},
    {"OSD_GPS_SATS", nullptr, 403},
    {"OSD_ALTITUDE", nullptr, 403},
    {"OSD_ROLL_PIDS", nullptr, 403},
    {"OSD_PITCH_PIDS", nullptr, 403},
    {"OSD_YAW_PIDS", nullptr, 403},
    {"OSD_POWER", nullptr, 403},
    {"OSD_PIDRATE_PROFILE", nullptr, 403},
    {"OSD_WARNINGS", nullptr, 403},
    {"OSD_AVG_CELL_VOLTAGE", nullptr, 403},
    {"OSD_GPS_LON", nullptr, 403},
    {"OSD_GPS_LAT", nullptr, 403},
    {"OSD_DEBUG", nullptr, 403},
    {"OSD_PITCH_ANGLE", nullptr, 403},
    {"OSD_ROLL_ANGLE", nullptr, 403},
    {"OSD_MAIN_BATT_USAGE", nullptr, 403},
    {"OSD_DISARMED", nullptr, 403},
    {"OSD_HOME_DIR", nullptr, 403},
    {"OSD_HOME_DIST", nullptr, 403},
    {"OSD_NUMERICAL_HEADING", nullptr, 403},
    {"OSD_NUMERICAL_VARIO", nullptr, 403},
    {"OSD_COMPASS_BAR", nullptr, 403},
    {"OSD_ESC_TMP", nullptr, 403},
    {"OSD_ESC_RPM", nullptr, 403},
    {"OSD_REMAINING_TIME_ESTIMATE", nullptr, 403},
    {"OSD_RTC_DATETIME", nullptr, 403},
    {"OSD_ADJUSTMENT_RANGE", nullptr, 403},
    {"OSD_CORE_TEMPERATURE", nullptr, 403},
    {"OSD_ANTI_GRAVITY", nullptr, 403},
    {"OSD_G_FORCE", nullptr, 403},
    {"OSD_MOTOR_DIAG", nullptr, 403},
    {"OSD_LOG_STATUS", nullptr, 403},
    {"OSD_FLIP_ARROW", nullptr, 403},
    {"OSD_LINK_QUALITY", nullptr, 403},
    {"OSD_FLIGHT_DIST", nullptr, 403},
    {"OSD_STICK_OVERLAY_LEFT", nullptr, 403},
    {"OSD_STICK_OVERLAY_RIGHT", nullptr, 403},
    {"OSD_PILOT_NAME", "OSD_DISPLAY_NAME", 403},
    {"OSD_ESC_RPM_FREQ", nullptr, 403},
    {"OSD_RATE_PROFILE_NAME", nullptr, 403},
    {"OSD_PID_PROFILE_NAME", nullptr, 403},
    {"OSD_PROFILE_NAME", nullptr, 403},
    {"OSD_RSSI_DBM_VALUE", nullptr, 403},
    {"OSD_RC_CHANNELS", nullptr, 403},
    {"OSD_CAMERA_FRAME", nullptr, 403},
    {"OSD_EFFICIENCY", nullptr, 403},
    {"OSD_TOTAL_FLIGHTS", nullptr, 403},
    {"OSD_UP_DOWN_REFERENCE", nullptr, 403},
    {"OSD_TX_UPLINK_POWER", nullptr, 403},
    {"OSD_WATT_HOURS_DRAWN", nullptr, 404},
    {"OSD_AUX_VALUE", nullptr, 404},
    {"OSD_READY_MODE", nullptr, 404},
    {"OSD_RSNR_VALUE", nullptr, 404},
    {"OSD_SYS_GOGGLE_VOLTAGE", nullptr, 404},
    {"OSD_SYS_VTX_VOLTAGE", nullptr, 404},
    {"OSD_SYS_BITRATE", nullptr, 404},
    {"OSD_SYS_DELAY", nullptr, 404},
    {"OSD_SYS_DISTANCE", nullptr, 404},
    {"OSD_SYS_LQ", nullptr, 404},
    {"OSD_SYS_GOGGLE_DVR", nullptr, 404},
    {"OSD_SYS_VTX_DVR", nullptr, 404},
    {"OSD_SYS_WARNINGS", nullptr, 404},
    {"OSD_SYS_VTX_TEMP", nullptr, 404},
    {"OSD_SYS_FAN_SPEED", nullptr, 404},
    {"OSD_GPS_LAP_TIME_CURRENT", nullptr, 405},
    {"OSD_GPS_LAP_TIME_PREVIOUS", nullptr, 405},
    {"OSD_GPS_LAP_TIME_BEST3", nullptr, 405},
    {"OSD_DEBUG2", nullptr, 2512},
    {"OSD_CUSTOM_MSG0", nullptr, 2512},
    {"OSD_CUSTOM_MSG1", nullptr, 2512},
    {"OSD_CUSTOM_MSG2", nullptr, 2512},
    {"OSD_CUSTOM_MSG3", nullptr, 2512},
    {"OSD_LIDAR_DIST", nullptr, 2512},
};

// The position in the list is the index the flight controller uses, so a new entry goes at the end
// and the since values must never fall from one line to the next. A name shared with the
// Betaflight list can sit elsewhere: OSD_GPS_LON is index 20 here and 23 there. Counting by since
// gives 150 elements for 701, 167 for 800 and 169 for 900.
constexpr editor_element_name INAV[] = {
    {"OSD_RSSI_VALUE", nullptr, 701},
    {"OSD_MAIN_BATT_VOLTAGE", nullptr, 701},
    {"OSD_CROSSHAIRS", nullptr, 701},
    {"OSD_ARTIFICIAL_HORIZON", nullptr, 701},
    {"OSD_HORIZON_SIDEBARS", nullptr, 701},
    {"OSD_ONTIME", nullptr, 701},
    {"OSD_FLYTIME", nullptr, 701},
    {"OSD_FLYMODE", nullptr, 701},
    {"OSD_CRAFT_NAME", nullptr, 701},
    {"OSD_THROTTLE_POS", nullptr, 701},
    {"OSD_VTX_CHANNEL", nullptr, 701},
    {"OSD_CURRENT_DRAW", nullptr, 701},
    {"OSD_MAH_DRAWN", nullptr, 701},
    {"OSD_GPS_SPEED", nullptr, 701},
    {"OSD_GPS_SATS", nullptr, 701},
    {"OSD_ALTITUDE", nullptr, 701},
    {"OSD_ROLL_PIDS", nullptr, 701},
    {"OSD_PITCH_PIDS", nullptr, 701},
    {"OSD_YAW_PIDS", nullptr, 701},
    {"OSD_POWER", nullptr, 701},
    {"OSD_GPS_LON", nullptr, 701},
    {"OSD_GPS_LAT", nullptr, 701},
    {"OSD_HOME_DIR", nullptr, 701},
    {"OSD_HOME_DIST", nullptr, 701},
    {"OSD_HEADING", nullptr, 701},
    {"OSD_VARIO", nullptr, 701},
    {"OSD_VERTICAL_SPEED_INDICATOR", "OSD_VARIO_NUM", 701},
    {"OSD_AIR_SPEED", nullptr, 701},
    {"OSD_ONTIME_FLYTIME", nullptr, 701},
    {"OSD_RTC_TIME", nullptr, 701},
    {"OSD_MESSAGES", nullptr, 701},
    {"OSD_GPS_HDOP", nullptr, 701},
    {"OSD_MAIN_BATT_CELL_VOLTAGE", nullptr, 701},
    {"OSD_SCALED_THROTTLE_POS", nullptr, 701},
    {"OSD_HEADING_GRAPH", nullptr, 701},
    {"OSD_EFFICIENCY_MAH_PER_KM", nullptr, 701},
    {"OSD_WH_DRAWN", nullptr, 701},
    {"OSD_BATTERY_REMAINING_CAPACITY", nullptr, 701},
    {"OSD_BATTERY_REMAINING_PERCENT", nullptr, 701},
    {"OSD_EFFICIENCY_WH_PER_KM", nullptr, 701},
    {"OSD_TRIP_DIST", nullptr, 701},
    {"OSD_ATTITUDE_PITCH", nullptr, 701},
    {"OSD_ATTITUDE_ROLL", nullptr, 701},
    {"OSD_MAP_NORTH", nullptr, 701},
    {"OSD_MAP_TAKEOFF", nullptr, 701},
    {"OSD_RADAR", nullptr, 701},
    {"OSD_WIND_SPEED_HORIZONTAL", nullptr, 701},
    {"OSD_WIND_SPEED_VERTICAL", nullptr, 701},
    {"OSD_REMAINING_FLIGHT_TIME_BEFORE_RTH", nullptr, 701},
    {"OSD_REMAINING_DISTANCE_BEFORE_RTH", nullptr, 701},
    {"OSD_HOME_HEADING_ERROR", nullptr, 701},
    {"OSD_COURSE_HOLD_ERROR", nullptr, 701},
    {"OSD_COURSE_HOLD_ADJUSTMENT", nullptr, 701},
    {"OSD_SAG_COMPENSATED_MAIN_BATT_VOLTAGE", nullptr, 701},
    {"OSD_MAIN_BATT_SAG_COMPENSATED_CELL_VOLTAGE", nullptr, 701},
    {"OSD_POWER_SUPPLY_IMPEDANCE", nullptr, 701},
    {"OSD_LEVEL_PIDS", nullptr, 701},
    {"OSD_POS_XY_PIDS", nullptr, 701},
    {"OSD_POS_Z_PIDS", nullptr, 701},
    {"OSD_VEL_XY_PIDS", nullptr, 701},
    {"OSD_VEL_Z_PIDS", nullptr, 701},
    {"OSD_HEADING_P", nullptr, 701},
    {"OSD_BOARD_ALIGN_ROLL", nullptr, 701},
    {"OSD_BOARD_ALIGN_PITCH", nullptr, 701},
    {"OSD_RC_EXPO", nullptr, 701},
    {"OSD_RC_YAW_EXPO", nullptr, 701},
    {"OSD_THROTTLE_EXPO", nullptr, 701},
    {"OSD_PITCH_RATE", nullptr, 701},
    {"OSD_ROLL_RATE", nullptr, 701},
    {"OSD_YAW_RATE", nullptr, 701},
    {"OSD_MANUAL_RC_EXPO", nullptr, 701},
    {"OSD_MANUAL_RC_YAW_EXPO", nullptr, 701},
    {"OSD_MANUAL_PITCH_RATE", nullptr, 701},
    {"OSD_MANUAL_ROLL_RATE", nullptr, 701},
    {"OSD_MANUAL_YAW_RATE", nullptr, 701},
    {"OSD_NAV_FW_CRUISE_THR", nullptr, 701},
    {"OSD_NAV_FW_PITCH2THR", nullptr, 701},
    {"OSD_FW_MIN_THROTTLE_DOWN_PITCH_ANGLE", nullptr, 701},
    {"OSD_DEBUG", nullptr, 701},
    {"OSD_FW_ALT_PID_OUTPUTS", nullptr, 701},
    {"OSD_FW_POS_PID_OUTPUTS", nullptr, 701},
    {"OSD_MC_VEL_X_PID_OUTPUTS", nullptr, 701},
    {"OSD_MC_VEL_Y_PID_OUTPUTS", nullptr, 701},
    {"OSD_MC_VEL_Z_PID_OUTPUTS", nullptr, 701},
    {"OSD_MC_POS_XYZ_P_OUTPUTS", nullptr, 701},
    {"OSD_3D_SPEED", nullptr, 701},
    {"OSD_IMU_TEMPERATURE", nullptr, 701},
    {"OSD_BARO_TEMPERATURE", nullptr, 701},
    {"OSD_TEMP_SENSOR_0_TEMPERATURE", nullptr, 701},
    {"OSD_TEMP_SENSOR_1_TEMPERATURE", nullptr, 701},
    {"OSD_TEMP_SENSOR_2_TEMPERATURE", nullptr, 701},
    {"OSD_TEMP_SENSOR_3_TEMPERATURE", nullptr, 701},
    {"OSD_TEMP_SENSOR_4_TEMPERATURE", nullptr, 701},
    {"OSD_TEMP_SENSOR_5_TEMPERATURE", nullptr, 701},
    {"OSD_TEMP_SENSOR_6_TEMPERATURE", nullptr, 701},
    {"OSD_TEMP_SENSOR_7_TEMPERATURE", nullptr, 701},
    {"OSD_ALTITUDE_MSL", nullptr, 701},
    {"OSD_PLUS_CODE", nullptr, 701},
    {"OSD_MAP_SCALE", nullptr, 701},
    {"OSD_MAP_REFERENCE", nullptr, 701},
    {"OSD_GFORCE", nullptr, 701},
    {"OSD_GFORCE_X", nullptr, 701},
    {"OSD_GFORCE_Y", nullptr, 701},
    {"OSD_GFORCE_Z", nullptr, 701},
    {"OSD_RC_SOURCE", nullptr, 701},
    {"OSD_VTX_POWER", nullptr, 701},
    {"OSD_ESC_RPM", nullptr, 701},
    {"OSD_ESC_TEMPERATURE", nullptr, 701},
    {"OSD_AZIMUTH", nullptr, 701},
    {"OSD_RSSI_DBM", "OSD_CRSF_RSSI_DBM", 701},
    {"OSD_LQ_UPLINK", "OSD_CRSF_LQ", 701},
    {"OSD_SNR_DB", "OSD_CRSF_SNR_DB", 701},
    {"OSD_TX_POWER_UPLINK", "OSD_CRSF_TX_POWER", 701},
    {"OSD_GVAR_0", nullptr, 701},
    {"OSD_GVAR_1", nullptr, 701},
    {"OSD_GVAR_2", nullptr, 701},
    {"OSD_GVAR_3", nullptr, 701},
    {"OSD_TPA", nullptr, 701},
    {"OSD_NAV_FW_CONTROL_SMOOTHNESS", nullptr, 701},
    {"OSD_VERSION", nullptr, 701},
    {"OSD_RANGEFINDER", nullptr, 701},
    {"OSD_PLIMIT_REMAINING_BURST_TIME", nullptr, 701},
    {"OSD_PLIMIT_ACTIVE_CURRENT_LIMIT", nullptr, 701},
    {"OSD_PLIMIT_ACTIVE_POWER_LIMIT", nullptr, 701},
    {"OSD_GLIDESLOPE", nullptr, 701},
    {"OSD_GPS_MAX_SPEED", nullptr, 701},
    {"OSD_3D_MAX_SPEED", nullptr, 701},
    {"OSD_AIR_MAX_SPEED", nullptr, 701},
    {"OSD_ACTIVE_PROFILE", nullptr, 701},
    {"OSD_MISSION", nullptr, 701},
    {"OSD_SWITCH_INDICATOR_0", nullptr, 701},
    {"OSD_SWITCH_INDICATOR_1", nullptr, 701},
    {"OSD_SWITCH_INDICATOR_2", nullptr, 701},
    {"OSD_SWITCH_INDICATOR_3", nullptr, 701},
    {"OSD_TPA_TIME_CONSTANT", nullptr, 701},
    {"OSD_FW_LEVEL_TRIM", nullptr, 701},
    {"OSD_GLIDE_TIME_REMAINING", nullptr, 701},
    {"OSD_GLIDE_RANGE", nullptr, 701},
    {"OSD_CLIMB_EFFICIENCY", nullptr, 701},
    {"OSD_NAV_WP_MULTI_MISSION_INDEX", nullptr, 701},
    {"OSD_GROUND_COURSE", nullptr, 701},
    {"OSD_CROSS_TRACK_ERROR", nullptr, 701},
    {"OSD_PILOT_NAME", nullptr, 701},
    {"OSD_PAN_SERVO_CENTRED", nullptr, 701},
    {"OSD_MULTI_FUNCTION", nullptr, 701},
    {"OSD_ODOMETER", nullptr, 701},
    {"OSD_PILOT_LOGO", nullptr, 701},
    {"OSD_CUSTOM_ELEMENT_1", nullptr, 701},
    {"OSD_CUSTOM_ELEMENT_2", nullptr, 701},
    {"OSD_CUSTOM_ELEMENT_3", nullptr, 701},
    {"OSD_ADSB_WARNING", nullptr, 800},
    {"OSD_ADSB_INFO", nullptr, 800},
    {"OSD_BLACKBOX", nullptr, 800},
    {"OSD_FORMATION_FLIGHT", nullptr, 800},
    {"OSD_CUSTOM_ELEMENT_4", nullptr, 800},
    {"OSD_CUSTOM_ELEMENT_5", nullptr, 800},
    {"OSD_CUSTOM_ELEMENT_6", nullptr, 800},
    {"OSD_CUSTOM_ELEMENT_7", nullptr, 800},
    {"OSD_CUSTOM_ELEMENT_8", nullptr, 800},
    {"OSD_LQ_DOWNLINK", nullptr, 800},
    {"OSD_RX_POWER_DOWNLINK", nullptr, 800},
    {"OSD_RX_BAND", nullptr, 800},
    {"OSD_RX_MODE", nullptr, 800},
    {"OSD_COURSE_TO_FENCE", nullptr, 800},
    {"OSD_H_DIST_TO_FENCE", nullptr, 800},
    {"OSD_V_DIST_TO_FENCE", nullptr, 800},
    {"OSD_NAV_FW_ALT_CONTROL_RESPONSE", nullptr, 800},
    {"OSD_NAV_MIN_GROUND_SPEED", nullptr, 900},
    {"OSD_THROTTLE_GAUGE", nullptr, 900},
};

}  // namespace

namespace {

// The versions whose table is known: every element of the list existed then.
constexpr int BETAFLIGHT_VERSIONS[] = {403, 404, 405, 2512};
// A version has to be listed here even when it adds no element. The since test alone would accept
// any later number, so 901 would pass as having the 169 elements of 900 although nothing says its
// table is the same.
constexpr int INAV_VERSIONS[] = {701, 800, 900};

// Builds the name table for one firmware, trusting the names only when two independent facts
// agree: the version is listed and the element count it implies equals the count the flight
// controller reported. Betaflight 404 implies 77 elements, so a report of 77 gives names, while 78
// gives numbered placeholders and a note. Both array sizes are deduced from the arguments, so
// lengthening a list needs no change here.
template <size_t N, size_t M>
editor_table choose(const editor_element_name (&all)[N], const int (&versions)[M], int version, int reported,
                    const std::string &firmware_text) {
    editor_table table;
    bool known_version = false;
    for (int v : versions) known_version = known_version || v == version;
    // The entries with since up to the version form an unbroken run from index 0, because the
    // lists are ordered by since. Their number is therefore also the length of that version's
    // table: for Betaflight 405 it is 62 + 15 + 3 = 80. An unlisted version is not counted at all.
    if (known_version)
        for (const editor_element_name &e : all) table.expected += e.since <= version ? 1 : 0;
    // One missing or extra element could shift the indexes after it, and a wrong name would lead
    // the pilot to move the wrong element. So a mismatch in the count drops all the names, not
    // just those at the end.
    table.known = known_version && table.expected == reported;
    // The unlisted version is handled first because no expected count was worked out for it, so
    // the second message would have no figure to compare with. When the table is known, no note is
    // set.
    if (!known_version)
        table.note = "No element table for " + firmware_text + ": elements are shown by index.";
    else if (!table.known)
        table.note = "The flight controller reports " + std::to_string(reported) + " elements, its version's table has " +
                     std::to_string(table.expected) + ": elements are shown by index.";
    // The result has one entry per reported element whether or not the names are known, so callers
    // can index it with the flight controller's own index. A count of zero or less leaves both
    // lists empty.
    for (int i = 0; i < reported; i++) {
        if (table.known) {
            // Reading all[i] stays inside the array only because known means reported equals
            // expected, and expected counts entries of that same array. Loosening the test for
            // known would need a bound check here.
            table.names.push_back(all[i].name);
            // Both lists grow by one on each pass, here and in the other branch, since
            // editor_table_find reads them with the same index. An element without an earlier name
            // gets empty text in place of the null pointer.
            table.earlier.push_back(all[i].earlier != nullptr ? all[i].earlier : "");
        } else {
            table.names.push_back("element " + std::to_string(i));
            table.earlier.push_back("");
        }
    }
    return table;
}

}  // namespace

// Reads the version reply: three bytes for major, minor and patch, then optionally a length byte
// and that many characters of text. The numbers alone decide which table is chosen; the text only
// serves for messages. A reply shorter than three bytes returns before valid is set, which
// editor_choose_table turns into a table without names.
editor_version editor_parse_fc_version(const uint8_t *payload, int size) {
    editor_version version;
    if (size < 3) return version;
    version.valid = true;
    version.major = payload[0];
    version.minor = payload[1];
    version.patch = payload[2];
    // The length byte comes from the reply, so it is checked against what arrived before any
    // character is read. With "2025.12" the length is 7 and the whole reply needs at least 4 + 7 =
    // 11 bytes; at 10 bytes the text is ignored and the numbers are used instead. A length of zero
    // takes the same fallback.
    if (size > 4 && payload[3] > 0 && payload[3] <= size - 4) {
        for (int i = 0; i < payload[3]; i++) {
            const char c = static_cast<char>(payload[4 + i]);
            version.text += (c >= '0' && c <= '9') || c == '.' ? c : '?';
        }
    } else {
        version.text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
    }
    return version;
}

// Turns the firmware and version into the key used by the since columns and picks the matching
// pair of lists. Any firmware value other than inav is looked up as Betaflight.
editor_table editor_choose_table(osd_firmware firmware, const editor_version &version, int reported_count) {
    // Major 25 and minor 12 give 2512, and 4.5 gives 405 whatever the patch number, so patch
    // releases share a table. An invalid version becomes -1, which is in neither version list and
    // so leads to the numbered placeholders.
    const int number = version.valid ? version.major * 100 + version.minor : -1;
    const std::string text = (firmware == osd_firmware::inav ? "INAV " : "Betaflight ") +
                             (version.valid ? version.text : std::string("(version unknown)"));
    if (firmware == osd_firmware::inav) return choose(INAV, INAV_VERSIONS, number, reported_count, text);
    return choose(BETAFLIGHT, BETAFLIGHT_VERSIONS, number, reported_count, text);
}

// Finds the index of a name in the current table, so that a layout written with names can be
// matched to this version's indexes. Current and earlier names both count: OSD_VARIO_NUM finds
// index 26 in an INAV table. A name that the version does not have yet gives -1, such as
// OSD_LIDAR_DIST on Betaflight 4.5.
int editor_table_find(const editor_table &table, const std::string &name) {
    // Placeholders such as "element 5" say nothing about what the element is, so a table that is
    // not known matches nothing. An empty name is refused because it would equal the empty earlier
    // name of the first element and return index 0.
    if (!table.known || name.empty()) return -1;
    for (size_t i = 0; i < table.names.size(); i++)
        if (table.names[i] == name || table.earlier[i] == name) return static_cast<int>(i);
    return -1;
}
