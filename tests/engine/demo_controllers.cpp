/*
 * Registers both demo controllers under short names without their namespace.
 */
#include "demo_controllers.h"

QV_REGISTER_CONTROLLER_AS(qv::test::DemoController, "DemoController");
QV_REGISTER_CONTROLLER_AS(qv::test::DemoComponent, "DemoComponent");
