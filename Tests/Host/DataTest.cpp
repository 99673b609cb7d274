/*
 * Checks the data object's world matrix with its change signal, its copying, and the components
 * attached to it. Small component types defined here provide an identifier and an equality
 * operator, and their template base builds cloning, assigning and comparing on top of them. A
 * component list belongs to a data object and passes that owner on to components that ask for a
 * parent. The factory tests create components from a registered identifier, and the last test
 * covers the non-owning data list.
 */
#include <Lib/Data.h>
#include <Lib/DataComponent.h>
#include <Lib/DataComponentFactory.h>
#include <Lib/DataComponentList.h>
#include <Lib/DataList.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Vantorel;

namespace
{
	struct ValuesComponent : DataComponent<ValuesComponent>
	{
		std::vector<int> values;
		std::string id() const override { return "ValuesComponent"; }
		// Takes part in equals(), which compares through the base type, so every value that should
		// make two components differ has to be included.
		bool operator==(const ValuesComponent& other) const { return values == other.values; }
	};

	struct NoteComponent : DataComponent<NoteComponent>
	{
		std::string text;
		std::string id() const override { return "NoteComponent"; }
		bool operator==(const NoteComponent& other) const { return text == other.text; }
	};

	// The second base marks the component as wanting to know its data object; the list calls
	// setParent() when it takes the component in.
	struct ParentAwareComponent : DataComponent<ParentAwareComponent>, DataComponentWithParentInterface
	{
		Data* owner = nullptr;
		std::string id() const override { return "ParentAwareComponent"; }
		bool operator==(const ParentAwareComponent&) const { return true; }
		void setParent(Data* parent) override { owner = parent; }
		Data* parent() const override { return owner; }
	};

	// Scripted components share one class and are told apart by their identifier.
	struct PyDataComponentStandIn : DataComponent<PyDataComponentStandIn>
	{
		// An identifier kept per object lets two components of one class count as different
		// entries in a list.
		std::string identifier;
		int payload = 0;
		std::string id() const override { return identifier; }
		bool operator==(const PyDataComponentStandIn& other) const { return payload == other.payload; }
	};

	std::unique_ptr<ValuesComponent> values(std::vector<int> v)
	{
		auto component = std::make_unique<ValuesComponent>();
		component->values = std::move(v);
		return component;
	}

	std::unique_ptr<PyDataComponentStandIn> scripted(const std::string& id, int payload)
	{
		auto component = std::make_unique<PyDataComponentStandIn>();
		component->identifier = id;
		component->payload = payload;
		return component;
	}

	Eigen::Matrix4d pose(double x, double y, double z)
	{
		// The rotation of 0.3 rad makes the matrix differ from its inverse even for a zero
		// translation, so a mixed-up direction cannot go unnoticed.
		Eigen::Affine3d t = Eigen::Translation3d(x, y, z) * Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ());
		return t.matrix();
	}

	struct TransformationListener
	{
		explicit TransformationListener(Data& data)
		{
			// Reads the matrix back during the emission, which works only if the new value is
			// stored before the signal goes out. The callback captures `this`, so the listener
			// must stay in place while it is connected.
			data.signalTransformationChanged.connect([this](Data* emitted) {
				objects.push_back(emitted);
				seenMatrices.push_back(emitted->matrixToWorld());
			});
		}
		std::vector<Data*> objects;
		std::vector<Eigen::Matrix4d> seenMatrices;
	};

	class FromWorldData : public Data
	{
	public:
		// Makes setMatrix() and matrix() work on the world-to-object direction; the plain Data
		// class uses the opposite one.
		Pose::TransformationConvention matrixConvention() const override { return Pose::TransformationConvention::FromWorld; }
	};
}

TEST(DataWorldMatrix, IsTheIdentityUntilSetAndFromWorldIsItsInverse)
{
	Data data("volume");
	EXPECT_TRUE(data.matrixToWorld().isIdentity());
	data.setMatrixToWorld(pose(10, -20, 300));
	EXPECT_TRUE(data.matrixToWorld().isApprox(pose(10, -20, 300)));
	// The tolerance allows for rounding in the inversion and the product.
	EXPECT_TRUE((data.matrixFromWorld() * data.matrixToWorld()).isIdentity(1e-12));

	// Setting the inverse direction replaces the same pose rather than adding a second one, so
	// both getters have to agree afterwards.
	data.setMatrixFromWorld(pose(1, 2, 3));
	EXPECT_TRUE(data.matrixFromWorld().isApprox(pose(1, 2, 3)));
	EXPECT_TRUE(data.matrixToWorld().isApprox(pose(1, 2, 3).inverse()));
}

TEST(DataWorldMatrix, EmitsTransformationChangedOnceWithTheObjectAndOnlyOnChange)
{
	Data data("volume");
	TransformationListener listener(data);

	data.setMatrixToWorld(pose(10, 20, 30));
	ASSERT_EQ(listener.objects.size(), 1u);
	EXPECT_EQ(listener.objects[0], &data);
	// The listener reads the new matrix back from inside the emission.
	EXPECT_TRUE(listener.seenMatrices[0].isApprox(pose(10, 20, 30)));

	data.setMatrixToWorld(pose(10, 20, 30));
	EXPECT_EQ(listener.objects.size(), 1u) << "an unchanged matrix must not emit";

	Eigen::Matrix4d oneCoefficient = pose(10, 20, 30);
	// Moves the coefficient 30 to the next representable double above it. An approximate
	// comparison would treat the two matrices as equal, so the change check has to be exact.
	oneCoefficient(2, 3) = std::nextafter(oneCoefficient(2, 3), 1e9);
	data.setMatrixToWorld(oneCoefficient);
	EXPECT_EQ(listener.objects.size(), 2u) << "a change in one coefficient is a change";
}

TEST(DataWorldMatrix, ANaNCoefficientAlwaysCountsAsAChange)
{
	Data data;
	TransformationListener listener(data);
	Eigen::Matrix4d withNaN = Eigen::Matrix4d::Identity();
	withNaN(0, 3) = std::numeric_limits<double>::quiet_NaN();
	data.setMatrixToWorld(withNaN);
	// NaN is unequal even to itself, so setting the identical matrix again emits a second time.
	data.setMatrixToWorld(withNaN);
	EXPECT_EQ(listener.objects.size(), 2u);
}

TEST(DataWorldMatrix, SetMatrixFollowsTheObjectsConvention)
{
	Data toWorld;
	toWorld.setMatrix(pose(5, 0, 0));
	EXPECT_TRUE(toWorld.matrixToWorld().isApprox(pose(5, 0, 0)));
	EXPECT_TRUE(toWorld.matrix().isApprox(pose(5, 0, 0)));

	FromWorldData fromWorld;
	fromWorld.setMatrix(pose(5, 0, 0));
	// The same input ends up as matrixFromWorld here, while for the plain object above it became
	// matrixToWorld.
	EXPECT_TRUE(fromWorld.matrixFromWorld().isApprox(pose(5, 0, 0)));
	EXPECT_TRUE(fromWorld.matrix().isApprox(pose(5, 0, 0)));
}

TEST(DataCopy, IsANewObjectWithTheNameMatrixAndClonedComponentsButNoConnections)
{
	Data original("original");
	original.setMatrixToWorld(pose(1, 2, 3));
	original.components().addDataComponent(values({1, 2}));
	original.components().addDataComponent(std::make_unique<ParentAwareComponent>());
	// Connected after the matrix is set, so it starts out empty and would record only an emission
	// that leaks over from the copy.
	TransformationListener listener(original);

	Data copy(original);
	EXPECT_EQ(copy.name(), "original");
	EXPECT_TRUE(copy.matrixToWorld().isApprox(pose(1, 2, 3)));
	ASSERT_EQ(copy.components().size(), 2u);
	auto* copiedValues = copy.components().dataComponent<ValuesComponent>();
	ASSERT_NE(copiedValues, nullptr);
	// Different addresses show that the component was cloned and is not shared with the original.
	EXPECT_NE(copiedValues, original.components().dataComponent<ValuesComponent>());
	EXPECT_EQ(copiedValues->values, (std::vector<int>{1, 2}));
	// The clone must be given the copy as its parent; a plain member copy would leave it pointing
	// at the original.
	EXPECT_EQ(copy.components().dataComponent<ParentAwareComponent>()->parent(), &copy);

	copy.setMatrixToWorld(pose(7, 7, 7));
	EXPECT_TRUE(listener.objects.empty()) << "the copy's signal must not reach the original's listeners";
	EXPECT_EQ(copy.components().owner(), &copy);
}

TEST(DataComponentList, AddsOneComponentPerClassAndAssignsLaterOnesIntoIt)
{
	Data owner("owner");
	DataComponentList& list = owner.components();
	int changes = 0;
	list.signalChanged.connect([&] { ++changes; });

	DataComponentBase* first = list.addDataComponent(values({1, 2, 3}));
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(changes, 1);

	// The class is already present, so the values are assigned into the existing object and the
	// passed one is not added. Pointers handed out earlier stay valid and now see {4, 5}.
	DataComponentBase* second = list.addDataComponent(values({4, 5}));
	EXPECT_EQ(second, first) << "the existing component is returned";
	EXPECT_EQ(list.size(), 1u);
	EXPECT_EQ(static_cast<ValuesComponent*>(first)->values, (std::vector<int>{4, 5}));
	EXPECT_EQ(changes, 1) << "assigning into an existing component is not a list change";

	auto note = std::make_unique<NoteComponent>();
	note->text = "hello";
	DataComponentBase* added = list.addDataComponent(std::move(note));
	EXPECT_NE(added, first);
	EXPECT_EQ(list.size(), 2u);
	EXPECT_EQ(list.at(1), added);
	EXPECT_EQ(changes, 2);

	// A null component is ignored and null is returned.
	EXPECT_EQ(list.addDataComponent(nullptr), nullptr);
	EXPECT_EQ(list.size(), 2u);
}

TEST(DataComponentList, GivesComponentsWithAParentTheirOwner)
{
	Data owner("owner");
	auto* component = static_cast<ParentAwareComponent*>(owner.components().addDataComponent(std::make_unique<ParentAwareComponent>()));
	EXPECT_EQ(component->parent(), &owner);
}

TEST(DataComponentList, TellsScriptedComponentsApartByTheirIdentifier)
{
	// This list has no owning data object, and adding still works.
	DataComponentList list;
	DataComponentBase* a = list.addDataComponent(scripted("A", 1));
	DataComponentBase* b = list.addDataComponent(scripted("B", 2));
	EXPECT_NE(a, b);
	EXPECT_EQ(list.size(), 2u);

	// Class and identifier both match the first entry, so payload 3 is assigned into `a`, while
	// "B" is left as a separate entry.
	EXPECT_EQ(list.addDataComponent(scripted("A", 3)), a);
	EXPECT_EQ(list.size(), 2u);
	EXPECT_EQ(static_cast<PyDataComponentStandIn*>(a)->payload, 3);
}

TEST(DataComponentTemplate, ClonesAssignsAndComparesThroughTheComponentClass)
{
	ValuesComponent original;
	original.values = {1, 2, 3};

	std::unique_ptr<DataComponentBase> clone = original.clone();
	// The clone comes back as a base pointer, so the cast checks that its real class was kept.
	ASSERT_NE(dynamic_cast<ValuesComponent*>(clone.get()), nullptr);
	EXPECT_TRUE(clone->equals(original));
	EXPECT_EQ(clone->id(), "ValuesComponent");

	ValuesComponent other;
	other.values = {9};
	EXPECT_FALSE(other.equals(original));
	// Returns true because both sides have the same class; the values {9} are replaced by {1, 2,
	// 3}.
	EXPECT_TRUE(other.assign(original));
	EXPECT_TRUE(other.equals(original));

	original.values.push_back(4);
	EXPECT_FALSE(clone->equals(original)) << "a clone is independent of its original";
	// Gives the component's own type, so its values can be read without a cast.
	std::unique_ptr<ValuesComponent> derived = original.cloneDerived();
	EXPECT_EQ(derived->values, original.values);
}

TEST(DataComponentFactory, CreatesRegisteredComponentsByIdentifier)
{
	// The factory is one shared instance, so a registration would remain visible to other tests;
	// this one is removed at the end. The identifier is the registration key and need not equal
	// the component's id().
	auto& factory = DataComponentFactory::instance();
	const std::string id = "DataTest.ValuesComponent";
	EXPECT_EQ(factory.createComponent(id), nullptr);

	EXPECT_TRUE(factory.registerComponent(id, [] { return values({1}); }));
	auto created = factory.createComponent(id);
	ASSERT_NE(dynamic_cast<ValuesComponent*>(created.get()), nullptr);
	EXPECT_EQ(static_cast<ValuesComponent&>(*created).values, (std::vector<int>{1}));

	// False does not mean refused here: the new creator is in effect, as the next line shows with
	// {2}.
	EXPECT_FALSE(factory.registerComponent(id, [] { return values({2}); })) << "a second registration replaces the first";
	EXPECT_EQ(static_cast<ValuesComponent&>(*factory.createComponent(id)).values, (std::vector<int>{2}));

	// An empty creator is rejected outright, so nothing can be created under that identifier.
	EXPECT_FALSE(factory.registerComponent("DataTest.Empty", nullptr));
	EXPECT_EQ(factory.createComponent("DataTest.Empty"), nullptr);

	EXPECT_TRUE(factory.unregisterComponent(id));
	// The second removal finds no entry and reports that with false.
	EXPECT_FALSE(factory.unregisterComponent(id));
	EXPECT_EQ(factory.createComponent(id), nullptr);
}

TEST(DataList, KeepsItemsInOrderAndSkipsNull)
{
	Data a("a"), b("b");
	DataList list{&a, nullptr, &b};
	// The null in the initializer takes no slot, so `b` sits at index 1 and index 2 is already out
	// of range.
	ASSERT_EQ(list.size(), 2u);
	EXPECT_EQ(list.get(0), &a);
	EXPECT_EQ(list.get(1), &b);
	EXPECT_THROW(list.get(2), std::out_of_range);

	list.add(nullptr);
	list.add(&a);
	// The same object may appear more than once; the list filters out null but not duplicates.
	EXPECT_EQ(list.items(), (std::vector<Data*>{&a, &b, &a}));
	EXPECT_TRUE(DataList().empty());
}
