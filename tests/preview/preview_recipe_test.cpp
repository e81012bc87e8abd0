// SPDX-License-Identifier: GPL-3.0-or-later
// The README's recipe for a preview without a flight controller, run as the
// README writes it, with fc_sim slow to start as on a loaded machine; and an
// empty serial device, which is what a recipe that reads the path too early
// hands the preview.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/preview/preview_run.h"

namespace {

using PreviewRecipe = preview_fixture;

// The indented command block of README.md that starts fc_sim for the preview.
std::string readme_recipe() {
    std::istringstream readme(file_text(VARNEL_README));
    std::string line, block;
    bool in_block = false;
    while (std::getline(readme, line)) {
        const bool indented = line.rfind("    ", 0) == 0;
        if (!in_block && indented && line.find("sim/fc_sim") != std::string::npos) in_block = true;
        if (in_block && !indented) break;
        if (in_block) block += line.substr(4) + "\n";
    }
    return block;
}

void write_script(const std::string &path, const std::string &text) {
    std::ofstream(path) << "#!/bin/sh\n" << text;
    chmod(path.c_str(), 0755);
}

TEST_F(PreviewRecipe, ReadmeRecipeWaitsForTheSimulatorsLine) {
    const std::string recipe = readme_recipe();
    ASSERT_NE(recipe.find("build/host/sim/fc_sim"), std::string::npos) << "README block:\n" << recipe;
    ASSERT_NE(recipe.find("build/host/tools/varnel-preview"), std::string::npos) << "README block:\n" << recipe;

    // The recipe's build/host/ here: fc_sim opens its line a second late, and
    // the preview gets this test's port, output and fonts after the recipe's
    // own arguments.
    for (const char *folder : {"/build", "/build/host", "/build/host/sim", "/build/host/tools"})
        ASSERT_EQ(mkdir((dir + folder).c_str(), 0755), 0);
    write_script(dir + "/build/host/sim/fc_sim", std::string("sleep 1\nexec '") + VARNEL_FC_SIM + "' \"$@\"\n");
    write_script(dir + "/build/host/tools/varnel-preview", std::string("exec '") + VARNEL_PREVIEW + "' \"$@\" --port " +
                                                               std::to_string(port) + " --out '" + out + "' --fonts '" +
                                                               fonts + "'\n");
    test_process recipe_shell;
    ASSERT_TRUE(process_start(&recipe_shell, {"/bin/bash", "-c", "cd '" + dir + "' && " + recipe}, dir + "/recipe.log"));
    nlohmann::json status = wait_status(port, 30000, [](const nlohmann::json &s) {
        return s["state"] == "running" && s["fc"]["variant"] == "INAV";
    });
    EXPECT_EQ(status["state"], "running") << status.dump() << "\n" << file_text(dir + "/recipe.log");
    EXPECT_EQ(status["fc"]["variant"], "INAV") << status.dump();

    // Ctrl-C reaches the whole foreground job: both programs end by themselves.
    kill(-recipe_shell.pid, SIGINT);
    EXPECT_NE(process_wait(&recipe_shell, 15000), -2) << "the recipe outlived Ctrl-C\n" << file_text(dir + "/recipe.log");
}

TEST_F(PreviewRecipe, EmptySerialDeviceIsRefusedBeforeAnythingStarts) {
    ASSERT_TRUE(start_preview(""));
    EXPECT_EQ(process_wait(&preview, 10000), 2);
    const std::string said = log();
    EXPECT_NE(said.find("the serial device is empty"), std::string::npos) << said;
    EXPECT_NE(said.find("/dev/ttyACM0"), std::string::npos) << "an example of what to give: " << said;
}

}  // namespace
