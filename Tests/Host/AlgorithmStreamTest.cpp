/*
 * Checks who ends the stream that an algorithm creates, and that a factory configures such an
 * algorithm from the stored settings. The device algorithm owns its stream until takeOutput hands
 * it over; from then on the receiving list ends it, and the algorithm merely forgets its pointer.
 * A flag set in the stream's destructor makes the moment of its end visible.
 */
#include <Lib/StreamAlgorithm.h>
#include <Lib/StreamIoAlgorithm.h>

#include <Core/Parameter.h>
#include <Lib/AlgorithmFactory.h>
#include <Lib/GlobalSettings.h>
#include <Stream/Stream.h>

#include <gtest/gtest.h>

#include <memory>

using namespace Vantorel;

namespace
{
	class DeviceStream : public Stream
	{
	public:
		explicit DeviceStream(bool& ended) : Stream("Device Stream"), m_ended(ended) {}
		~DeviceStream() override
		{
			// Closing must happen in this destructor: once the base class's destructor runs,
			// virtual calls no longer reach the overrides below.
			close();
			m_ended = true;
		}

	protected:
		bool openImpl() override { return true; }
		bool closeImpl() override { return true; }
		bool startImpl() override { return true; }
		bool stopImpl() override { return true; }
		std::optional<WorkContinuation> doWork() override { return std::nullopt; }

	private:
		// Refers to the algorithm's flag, so the algorithm must outlive the stream, even one that
		// was taken.
		bool& m_ended;
	};

	// Releases its stream the way device algorithms do: ends it unless the host took it.
	class DeviceAlgorithm : public StreamIoAlgorithm
	{
	public:
		// The base class's destructor could no longer reach this override or m_stream.
		~DeviceAlgorithm() override { releaseStream(); }
		void compute() override
		{
			// Must precede the new stream, or the pointer to the old one would be lost.
			releaseStream();
			m_stream = new DeviceStream(streamEnded);
			setStatus(m_stream->open() ? StatusSuccess : StatusFailure);
		}
		Stream* stream() const override { return m_stream; }
		void releaseStream() override
		{
			// Also fine before the first compute, as deleting a null pointer does nothing.
			if (!isOutputTaken())
				delete m_stream;
			m_stream = nullptr;
			// Without this reset the next stream would count as taken and would never be deleted.
			setOutputTaken(false);
		}

		Parameter<int> port{"port", 1, this};
		bool streamEnded = false;

	private:
		DeviceStream* m_stream = nullptr;
	};

	class FollowerAlgorithm : public StreamAlgorithm
	{
	public:
		void compute() override {}
		// Having no stream gives an empty output, not a list with a null entry.
		Stream* stream() const override { return nullptr; }
	};
}

TEST(StreamAlgorithm, HandsTheStreamOverOnceAndEndsItOnlyWhenItWasNotTaken)
{
	DeviceAlgorithm algorithm;
	EXPECT_TRUE(algorithm.takeOutput().empty()); // no stream yet
	algorithm.compute();
	ASSERT_EQ(algorithm.status(), 0);
	EXPECT_EQ(algorithm.dataGroup(), nullptr);

	// Reached as an algorithm, the output is the stream.
	Algorithm& asAlgorithm = algorithm;
	OwningDataList output = asAlgorithm.takeOutput();
	ASSERT_EQ(output.size(), 1u);
	EXPECT_EQ(output.get(0), algorithm.stream());
	EXPECT_TRUE(algorithm.isOutputTaken());
	EXPECT_TRUE(asAlgorithm.takeOutput().empty()); // handed over already

	// A new compute lets go of the taken stream without ending it.
	algorithm.compute();
	EXPECT_FALSE(algorithm.streamEnded);
	EXPECT_FALSE(algorithm.isOutputTaken());
	// Replacing the list destroys the first stream, which it had owned since takeOutput.
	output = OwningDataList();
	EXPECT_TRUE(algorithm.streamEnded); // its new owner ended it

	// A stream never taken ends with the algorithm's release.
	algorithm.streamEnded = false;
	algorithm.compute();
	EXPECT_TRUE(algorithm.streamEnded);

	FollowerAlgorithm follower;
	EXPECT_TRUE(static_cast<Algorithm&>(follower).takeOutput().empty());
}

TEST(StreamAlgorithm, AFactoryConfiguresStreamIoAlgorithmsFromTheGlobalSettings)
{
	GlobalSettings::useFile(std::string());
	GlobalSettings::clear();
	DeviceAlgorithm stored;
	stored.port = 7;
	GlobalSettings::store("IO.Device", stored);

	AlgorithmFactory factory("IO");
	factory.registerAlgorithm<DeviceAlgorithm>("Device", "IO;Device Stream");
	EXPECT_TRUE(factory.algorithmDescriptor("IO.Device")->isIo);
	auto created = factory.instantiateAlgorithm("IO.Device", {});
	ASSERT_NE(created, nullptr);
	// 7 comes from the settings; the constructor alone would give 1.
	EXPECT_EQ(static_cast<DeviceAlgorithm&>(*created).port.value(), 7);
	GlobalSettings::clear();
}
