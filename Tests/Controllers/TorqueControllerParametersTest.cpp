/*
 * Pins down how the torque controllers' parameter sets appear from outside: keys, default texts,
 * labels and enumeration names, in registration order. Parameters are written into a Properties
 * object and read back as text, then compared with literal tables. Further tests send values
 * through Properties in both directions and check that a clone holds its own values, attributes
 * and registrations.
 */
#include "Controllers/CartesianImpedanceController.h"
#include "Controllers/ConstantForceTorqueController.h"
#include "Controllers/PlanarCartesianImpedanceController.h"
#include "Controllers/UnalignedConstantForceTorqueController.h"

#include <Core/Properties.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace Vantorel::Robotics;
using Vantorel::ParameterBase;
using Vantorel::Properties;

namespace
{
	/// What a user interface sees of one parameter.
	struct Presented
	{
		std::string key;
		// The value as Properties returns it when read as a string, so vectors are numbers
		// separated by spaces and true is "1".
		std::string defaultText;
		std::optional<std::string> label;
		// In the tables below, 8 goes with the parameters that have a list of values and 0 with
		// the rest.
		int type = 0;
		std::optional<std::string> values;
	};

	// Lists the parameters in the order parameters() gives them, which is the order the expected
	// tables rely on.
	std::vector<Presented> presentation(const TorqueControllerParametersInterface& parameters)
	{
		Properties properties;
		parameters.configuration(&properties);
		std::vector<Presented> result;
		for (const ParameterBase* parameter : parameters.parameters())
		{
			// Stays empty if configuration() wrote nothing under this key, which then shows up as
			// a wrong default text.
			std::string text;
			properties.param(parameter->name(), text);
			result.push_back({parameter->name(), text, parameter->attribute("label"), parameter->type(), parameter->attribute("values")});
		}
		return result;
	}

	void expectPresentation(const TorqueControllerParametersInterface& parameters, const std::vector<Presented>& expected)
	{
		const auto actual = presentation(parameters);
		// Stops before the loop indexes both vectors; a fatal assertion leaves only this helper,
		// so the caller goes on to its next table.
		ASSERT_EQ(actual.size(), expected.size());
		for (std::size_t i = 0; i < expected.size(); ++i)
		{
			// Names the expected key in each failure, since the comparisons themselves don't say
			// which parameter they belong to.
			SCOPED_TRACE(expected[i].key);
			EXPECT_EQ(actual[i].key, expected[i].key);
			EXPECT_EQ(actual[i].defaultText, expected[i].defaultText);
			EXPECT_EQ(actual[i].label, expected[i].label);
			EXPECT_EQ(actual[i].type, expected[i].type);
			EXPECT_EQ(actual[i].values, expected[i].values);
		}
	}

	// The position in this list is the integer that gets stored: Base is 1, and the default 3
	// selects Effector.
	const std::string kFrames = "World, Base, Flange, Effector";
	const std::string kSaturateLabel = "Saturate tau";
}

TEST(TorqueControllerParametersTest, KeysDefaultsLabelsAndEnumerationsInRegistrationOrder)
{
	// Keys are compared literally. This controller uses identifiers, while the next two use
	// display texts such as "Force (N)" as keys, so changing such a text changes the key too.
	expectPresentation(CartesianImpedanceController::Parameters(),
		{
			{"saturateTau", "1", kSaturateLabel, 0, std::nullopt},
			{"translationalStiffness", "150 150 150", "Translational Stiffness (N/m)", 0, std::nullopt},
			{"rotationalStiffness", "30 30 30", "Rotational Stiffness (N/rad)", 0, std::nullopt},
			{"referenceFrame", "3", "Reference Frame", 8, kFrames},
		});
	expectPresentation(UnalignedConstantForceTorqueController::Parameters(),
		{
			{"saturateTau", "1", kSaturateLabel, 0, std::nullopt},
			{"Force (N)", "10", std::nullopt, 0, std::nullopt},
			{"Reference Frame", "3", "Reference Frame", 8, kFrames},
			{"Axis", "2", std::nullopt, 0, std::nullopt},
		});
	expectPresentation(ConstantForceTorqueController::Parameters(),
		{
			{"saturateTau", "1", kSaturateLabel, 0, std::nullopt},
			{"Force (N)", "10", std::nullopt, 0, std::nullopt},
			{"Planar Stiffness (N/m)", "150 150", "Planar Stiffness (N/m)", 0, std::nullopt},
			{"Rotational Stiffness (N/rad)", "30 30 30", "Rotational Stiffness (N/rad)", 0, std::nullopt},
			{"Reference Frame", "3", "Reference Frame", 8, kFrames},
			{"Axis", "2", std::nullopt, 0, std::nullopt},
		});
	// Only saturateTau is registered here. The stiffnesses, frame and axis of this type are set
	// directly in the clone test and don't appear in parameters().
	expectPresentation(PlanarCartesianImpedanceController::Parameters(), {{"saturateTau", "1", kSaturateLabel, 0, std::nullopt}});
}

TEST(TorqueControllerParametersTest, EnumerationsAreReadAndWrittenAsIntegers)
{
	ConstantForceTorqueController::Parameters parameters;
	Properties properties;
	properties.setParam("Reference Frame", 1);
	properties.setParam("Axis", 0);
	// A vector is given as text, with its entries separated by a space.
	properties.setParam("Planar Stiffness (N/m)", "80 90");
	parameters.configure(&properties);
	EXPECT_EQ(parameters.referenceFrame.value(), ReferenceFrame::Base);
	EXPECT_EQ(parameters.axis.value(), Axis::X);
	EXPECT_EQ(parameters.planarStiffness.value(), Eigen::Vector2d(80, 90));

	Properties written;
	parameters.configuration(&written);
	// Starts at a value that isn't expected, so the 1 below must come from the written properties.
	int frame = -1;
	ASSERT_TRUE(written.param("Reference Frame", frame));
	EXPECT_EQ(frame, 1);
}

TEST(TorqueControllerParametersTest, CloneCopiesEveryValueAndIsIndependent)
{
	CartesianImpedanceController::Parameters source;
	source.rotationalStiffness = Eigen::Vector3d(5, 6, 7);
	source.saturateTau = false;
	const auto clone = source.clone();
	// The clone comes back through a base pointer; the cast checks that its concrete type was
	// kept. The copy pointer is valid only while clone lives.
	auto* copy = dynamic_cast<CartesianImpedanceController::Parameters*>(clone.get());
	ASSERT_NE(copy, nullptr);
	EXPECT_EQ(copy->rotationalStiffness.value(), Eigen::Vector3d(5, 6, 7));
	EXPECT_FALSE(copy->saturateTau.value());
	EXPECT_EQ(copy->referenceFrame.attribute("values"), kFrames);
	ASSERT_EQ(copy->parameters().size(), 4u);
	// The lookup must lead to the clone's own member. Had the registration been copied as
	// pointers, it would still lead into source, and configuring the clone would change the
	// original.
	EXPECT_EQ(copy->parameter("rotationalStiffness"), &copy->rotationalStiffness);

	copy->rotationalStiffness = Eigen::Vector3d(1, 1, 1);
	EXPECT_EQ(source.rotationalStiffness.value(), Eigen::Vector3d(5, 6, 7));

	PlanarCartesianImpedanceController::Parameters planar;
	// These members aren't in parameters(), so a clone that copied only registered parameters
	// would lose them. The numbers all differ, so swapped members show up too.
	planar.normalStiffness = 3;
	planar.planarStiffness = Eigen::Vector2d(4, 5);
	planar.rotationalStiffness = Eigen::Vector3d(6, 7, 8);
	planar.referenceFrame = ReferenceFrame::Base;
	planar.normalAxis = Axis::X;
	const auto planarClone = planar.clone();
	const auto* planarCopy = dynamic_cast<const PlanarCartesianImpedanceController::Parameters*>(planarClone.get());
	ASSERT_NE(planarCopy, nullptr);
	EXPECT_EQ(planarCopy->normalStiffness, 3);
	EXPECT_EQ(planarCopy->planarStiffness, Eigen::Vector2d(4, 5));
	EXPECT_EQ(planarCopy->rotationalStiffness, Eigen::Vector3d(6, 7, 8));
	EXPECT_EQ(planarCopy->referenceFrame, ReferenceFrame::Base);
	EXPECT_EQ(planarCopy->normalAxis, Axis::X);

	ConstantForceTorqueController::Parameters composite;
	composite.force = 4.5;
	composite.axis = Axis::Y;
	const auto compositeClone = composite.clone();
	const auto* compositeCopy = dynamic_cast<const ConstantForceTorqueController::Parameters*>(compositeClone.get());
	ASSERT_NE(compositeCopy, nullptr);
	EXPECT_EQ(compositeCopy->force.value(), 4.5);
	EXPECT_EQ(compositeCopy->axis.value(), Axis::Y);
	// The same six as in the table above: cloning must neither drop a registration nor add one
	// twice.
	EXPECT_EQ(compositeCopy->parameters().size(), 6u);
}
