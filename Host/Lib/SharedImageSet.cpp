/*
 * Holds images by shared pointer, alone or with the tracking sequences that place them. Copying a
 * set shares its images, while cloning copies the set first and then swaps each image for its own
 * copy. Tracking sequences are duplicated already by the copy constructor, so clone need not touch
 * them.
 */
#include "Lib/SharedImageSet.h"

#include <sstream>

namespace Vantorel
{
	SharedImageSet::SharedImageSet(const std::string& name) : Data(name) {}

	Data::Kind SharedImageSet::kind() const { return Kind::Image; }

	std::string SharedImageSet::describe() const
	{
		std::ostringstream text;
		text << "Image set '" << name() << "' with " << m_images.size() << (m_images.size() == 1 ? " image" : " images");
		return text.str();
	}

	void SharedImageSet::add(std::shared_ptr<SharedImage> image)
	{
		if (image)
			m_images.push_back(std::move(image));
	}

	std::unique_ptr<SharedImageSet> SharedImageSet::clone() const
	{
		auto copy = std::make_unique<SharedImageSet>(*this);
		copy->makeImagesOwn();
		return copy;
	}

	void SharedImageSet::makeImagesOwn()
	{
		// No null check is needed, since add stores no empty pointers.
		for (std::shared_ptr<SharedImage>& image : m_images)
			image = image->clone();
	}

	TrackedSharedImageSet::TrackedSharedImageSet(const std::string& name) : SharedImageSet(name) {}

	TrackedSharedImageSet::TrackedSharedImageSet(const TrackedSharedImageSet& other)
		: SharedImageSet(other)
		, m_selected(other.m_selected)
		, m_useTimestamps(other.m_useTimestamps)
	{
		// A defaulted copy would share the sequences, and a sample added through one set would
		// then show in the other.
		for (const auto& sequence : other.m_tracking)
			m_tracking.push_back(std::make_shared<TrackingSequence>(*sequence));
	}

	std::string TrackedSharedImageSet::describe() const
	{
		std::ostringstream text;
		text << SharedImageSet::describe() << " and " << m_tracking.size() << (m_tracking.size() == 1 ? " tracking sequence" : " tracking sequences");
		return text.str();
	}

	void TrackedSharedImageSet::addTracking(std::shared_ptr<TrackingSequence> sequence)
	{
		if (sequence)
			m_tracking.push_back(std::move(sequence));
	}

	std::shared_ptr<TrackingSequence> TrackedSharedImageSet::tracking(int index) const
	{
		// In a set without sequences the selection is 0, which the range check below turns into
		// null.
		if (index == -1)
			index = m_selected;
		if (index < 0 || index >= numTracking())
			return nullptr;
		return m_tracking[static_cast<std::size_t>(index)];
	}

	bool TrackedSharedImageSet::setSelectedTracking(int index)
	{
		if (index < 0 || index >= numTracking())
			return false;
		m_selected = index;
		return true;
	}

	std::unique_ptr<SharedImageSet> TrackedSharedImageSet::clone() const
	{
		auto copy = std::make_unique<TrackedSharedImageSet>(*this);
		copy->makeImagesOwn();
		return copy;
	}
}
