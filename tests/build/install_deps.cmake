# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/install-deps.sh tells a package of one architecture from the same
# package of another, against stand-ins of dpkg and apt-get.
add_test(NAME install_deps_checks_each_architecture COMMAND bash ${VARNEL_TEST_DIR}/install_deps_test.sh)
