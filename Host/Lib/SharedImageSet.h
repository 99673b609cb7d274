#pragma once
// An ordered set of images (for instance the frames a camera took), and the same with the
// tracking sequences that place its frames.

#include <Lib/Data.h>
#include <Lib/SharedImage.h>
#include <Lib/TrackingSequence.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Vantorel
{
	/// A data object holding images in order. The images are shared: a set built from another
	/// set's images holds the same image objects, and `clone` makes a set of deep copies. Empty
	/// image pointers are not stored.
	///
	/// A copy (copy constructor) holds the same images, the original's name, matrix and clones
	/// of its components. Threads: belongs to one thread at a time.
	class SharedImageSet : public Data
	{
	public:
		explicit SharedImageSet(const std::string& name = std::string());
		SharedImageSet(const SharedImageSet& other) = default;

		Kind kind() const override;
		std::string describe() const override;

		/// Appends `image` (nothing for an empty pointer).
		void add(std::shared_ptr<SharedImage> image);
		std::size_t size() const { return m_images.size(); }
		bool empty() const { return m_images.empty(); }
		/// The image at `index`; throws `std::out_of_range` past the end.
		const std::shared_ptr<SharedImage>& get(std::size_t index) const { return m_images.at(index); }
		const std::vector<std::shared_ptr<SharedImage>>& images() const { return m_images; }

		/// A set with the same name, matrix and components and deep copies of the images.
		virtual std::unique_ptr<SharedImageSet> clone() const;

	protected:
		/// Replaces every image by a deep copy of it, so that this set shares none.
		void makeImagesOwn();

	private:
		std::vector<std::shared_ptr<SharedImage>> m_images;
	};

	/// An image set whose frames are placed by tracking sequences (for instance the flange and
	/// the effector pose at each frame). Sample k of a sequence belongs to frame k when time
	/// stamps are not used (`useTimestamps` false); otherwise a frame is placed by time stamp.
	/// One sequence is the selected one, the first unless `setSelectedTracking` chose another.
	///
	/// Copies and clones copy the sequences; the images follow `SharedImageSet`.
	class TrackedSharedImageSet : public SharedImageSet
	{
	public:
		explicit TrackedSharedImageSet(const std::string& name = std::string());
		TrackedSharedImageSet(const TrackedSharedImageSet& other);

		std::string describe() const override;

		/// Appends a sequence (nothing for an empty pointer); the set shares it.
		void addTracking(std::shared_ptr<TrackingSequence> sequence);
		int numTracking() const { return static_cast<int>(m_tracking.size()); }
		/// Sequence `index`, or the selected one for −1; null when there is no such sequence.
		std::shared_ptr<TrackingSequence> tracking(int index = -1) const;
		/// Chooses the sequence `tracking(-1)` returns; false, and nothing changed, for an index
		/// outside 0 ... numTracking() − 1.
		bool setSelectedTracking(int index);
		/// The index `tracking(-1)` stands for (0 when none was chosen).
		int selectedTracking() const { return m_selected; }

		/// Whether frames are matched to samples by time stamp (true, the default) or by index.
		bool useTimestamps() const { return m_useTimestamps; }
		void setUseTimestamps(bool use) { m_useTimestamps = use; }

		/// Deep copies of the images and of the sequences; the selection and the time-stamp flag
		/// are kept.
		std::unique_ptr<SharedImageSet> clone() const override;

	private:
		std::vector<std::shared_ptr<TrackingSequence>> m_tracking;
		int m_selected = 0;
		bool m_useTimestamps = true;
	};
}
