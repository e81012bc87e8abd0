// SPDX-License-Identifier: GPL-3.0-or-later
// The README's recipes for a preview without a flight controller, run as the
// README writes them, with fc_sim slow to start as on a loaded machine; and an
// empty serial device, which is what a recipe that reads the path too early
// hands the preview.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/preview/preview_run.h"

namespace {

using PreviewRecipe = preview_fixture;

// Every indented command block of README.md that starts fc_sim for the
// preview, each as one shell text.
std::vector<std::string> readme_recipes() {
    std::istringstream readme(file_text(VARNEL_README));
    std::vector<std::string> recipes;
    std::string line, block;
    auto close_block = [&] {
        if (block.find("sim/fc_sim") != std::string::npos && block.find("varnel-preview") != std::string::npos)
            recipes.push_back(block);
        block.clear();
    };
    while (std::getline(readme, line)) {
        if (line.rfind("    ", 0) == 0)
            block += line.substr(4) + "\n";
        else
            close_block();
    }
    close_block();
    return recipes;
}

// The --variant that a recipe gives fc_sim.
std::string variant_of(const std::string &recipe) {
    size_t at = recipe.find("--variant ");
    return at == std::string::npos ? "" : recipe.substr(at + 10, 4);
}

void write_script(const std::string &path, const std::string &text) {
    std::ofstream(path) << "#!/bin/sh\n" << text;
    chmod(path.c_str(), 0755);
}

TEST_F(PreviewRecipe, ReadmeRecipesWaitForTheSimulatorsLine) {
    const std::vector<std::string> recipes = readme_recipes();
    ASSERT_FALSE(recipes.empty()) << "no fc_sim recipe for the preview in " << VARNEL_README;

    // The recipes' build/host/ here: fc_sim opens its line a second late, and
    // the preview gets this test's port, output and fonts after the recipe's
    // own arguments.
    for (const char *folder : {"/build", "/build/host", "/build/host/sim", "/build/host/tools"})
        ASSERT_EQ(mkdir((dir + folder).c_str(), 0755), 0);
    write_script(dir + "/build/host/sim/fc_sim", std::string("sleep 1\nexec '") + VARNEL_FC_SIM + "' \"$@\"\n");
    write_script(dir + "/build/host/tools/varnel-preview", std::string("exec '") + VARNEL_PREVIEW + "' \"$@\" --port " +
                                                               std::to_string(port) + " --out '" + out + "' --fonts '" +
                                                               fonts + "'\n");
    for (const std::string &recipe : recipes) {
        SCOPED_TRACE("README recipe:\n" + recipe);
        ASSERT_NE(recipe.find("build/host/sim/fc_sim"), std::string::npos);
        ASSERT_NE(recipe.find("build/host/tools/varnel-preview"), std::string::npos);
        const std::string variant = variant_of(recipe);
        ASSERT_EQ(variant.size(), 4u);

        test_process shell;
        ASSERT_TRUE(process_start(&shell, {"/bin/bash", "-c", "cd '" + dir + "' && " + recipe}, dir + "/recipe.log"));
        nlohmann::json status = wait_status(port, 30000, [&](const nlohmann::json &s) {
            return s["state"] == "running" && s["fc"]["variant"] == variant;
        });
        EXPECT_EQ(status["state"], "running") << status.dump() << "\n" << file_text(dir + "/recipe.log");
        EXPECT_EQ(status["fc"]["variant"], variant) << status.dump();

        // Ctrl-C reaches the whole foreground job: both programs end by themselves.
        kill(-shell.pid, SIGINT);
        EXPECT_NE(process_wait(&shell, 15000), -2) << "the recipe outlived Ctrl-C\n" << file_text(dir + "/recipe.log");
    }
}

TEST_F(PreviewRecipe, EmptySerialDeviceIsRefusedBeforeAnythingStarts) {
    ASSERT_TRUE(start_preview(""));
    EXPECT_EQ(process_wait(&preview, 10000), 2);
    const std::string said = log();
    EXPECT_NE(said.find("the serial device is empty"), std::string::npos) << said;
    EXPECT_NE(said.find("/dev/ttyACM0"), std::string::npos) << "an example of what to give: " << said;
}

}  // namespace
