#pragma once
// The handles of a pose manipulator: arrows that move along an axis, rings that turn about an
// axis and a sphere that moves in the plane facing the camera.

#include <GL/GlObject.h>

#include <optional>
#include <vector>

namespace Vantorel
{
	/// The base of every manipulator handle: where it sits relative to the manipulator, how it
	/// is drawn and how a mouse ray meets it.
	///
	/// Placement: the manipulator's matrix M (object to world, millimetres) places the handle.
	/// Its frame F (this object's matrix) has
	/// - the rotation `direction()` when one is set, else the rotation of M (the handle turns
	///   with the manipulator), times the offset's rotation;
	/// - the origin M × (offset's translation): the offset is taken in the manipulator's own
	///   frame, so that a handle stays at the same spot of a robot tool whichever way its axes
	///   are aligned.
	/// The handle's axis is the column `axis()` of F's rotation. F is recomputed whenever M, the
	/// direction or the offset changes; setting this object's matrix directly is overwritten
	/// at the next change.
	///
	/// Drawing: lit, in one colour (the axis colour, or the highlight colour while the mouse is
	/// over it or drags it), in front of the scene (a near part of the depth range), so that no
	/// robot mesh hides it. All sizes are world millimetres.
	///
	/// Threads: see `GlObject`; every setter may be called from any thread.
	class GlAxisTransformerObject : public GlObject
	{
	public:
		/// `axis` 0, 1 or 2 for x, y, z; -1 for a handle bound to no axis.
		explicit GlAxisTransformerObject(int axis);
		~GlAxisTransformerObject() override;

		int axis() const { return m_axis; }

		/// The rotation the handle's axes take; empty: the manipulator's own rotation.
		void setDirection(const std::optional<Eigen::Matrix3d>& directions);
		std::optional<Eigen::Matrix3d> direction() const;
		/// Where the handle sits relative to the manipulator (see above); identity at first.
		void setOffset(const Eigen::Isometry3d& offset);
		Eigen::Isometry3d offset() const;
		/// The manipulator's matrix the handle follows.
		void setManipulatorMatrix(const Eigen::Matrix4d& manipulator);
		Eigen::Matrix4d manipulatorMatrix() const;

		/// The handle's frame F in world coordinates (the same as `matrix()`).
		Eigen::Isometry3d frame() const;
		/// The unit world direction of the handle's axis; z of F for a handle without an axis.
		Eigen::Vector3d worldAxis() const;

		void setHighlighted(bool highlighted);
		bool isHighlighted() const;
		/// The colour when not highlighted, in 0 ... 1.
		void setColor(const Eigen::Vector3f& color);
		Eigen::Vector3f color() const;

		/// Where `ray` (world, unit direction) first meets the handle, as the ray's parameter
		/// (millimetres from the ray's origin, not negative); empty when it misses or the handle
		/// is invisible.
		std::optional<double> hit(const Eigen::ParametrizedLine<double, 3>& ray) const;

		void draw3D(const GL::ViewState& viewState, bool slice = false, bool transparency = false, bool picking = false) override;
		Eigen::AlignedBox3d worldBounds() const override;

		/// The colour of a highlighted handle.
		static Eigen::Vector3f highlightColor() { return Eigen::Vector3f(1.0f, 0.85f, 0.1f); }
		/// The default colour of a handle on `axis` (red, green, blue; light grey for none).
		static Eigen::Vector3f axisColor(int axis);

	protected:
		/// The handle's triangles in its own frame: position and normal per corner, three
		/// corners a triangle. Called with the state lock held.
		virtual void appendTrianglesLocked(std::vector<Eigen::Vector3d>& positions, std::vector<Eigen::Vector3d>& normals) const = 0;
		/// `hit` in the handle's frame: `ray` is given in it. Called with the state lock held.
		virtual std::optional<double> hitLocal(const Eigen::ParametrizedLine<double, 3>& ray) const = 0;
		/// The half size of a box around the handle's origin that holds it.
		virtual double extentLocked() const = 0;

		/// Recomputes F after a change; held: the placement lock.
		void place();
		/// Serialises placements: a setter computes F and sets it as one step.
		std::mutex& placementMutex() const { return m_placementMutex; }

	private:
		const int m_axis;
		mutable std::mutex m_placementMutex;
		std::optional<Eigen::Matrix3d> m_direction;
		Eigen::Isometry3d m_offset = Eigen::Isometry3d::Identity();
		Eigen::Matrix4d m_manipulator = Eigen::Matrix4d::Identity();
		bool m_highlighted = false;
		Eigen::Vector3f m_color;
		unsigned int m_buffer = 0;
	};

	/// An arrow along its axis: a shaft and a cone head, starting `axialOffset` millimetres from
	/// the handle's origin (so that it clears the sphere and the rings) and `length` long.
	/// Dragged, it moves the manipulator along its axis.
	class GlTranslationTransformer : public GlAxisTransformerObject
	{
	public:
		explicit GlTranslationTransformer(int axis);
		~GlTranslationTransformer() override;

		/// Distance from the handle's origin to the arrow's tail, millimetres (30 at first).
		void setAxialOffset(double offset);
		double axialOffset() const;
		/// Whether a second arrow points the other way along the axis (false at first): for the
		/// axis a tool works along, where the user may want to grab the handle from either side.
		void setDoubleHeaded(bool doubleHeaded);
		bool isDoubleHeaded() const;
		/// Shaft and head together, millimetres (80 at first).
		void setLength(double length);
		double length() const;

	protected:
		void appendTrianglesLocked(std::vector<Eigen::Vector3d>& positions, std::vector<Eigen::Vector3d>& normals) const override;
		std::optional<double> hitLocal(const Eigen::ParametrizedLine<double, 3>& ray) const override;
		double extentLocked() const override;

	private:
		double m_axialOffset = 30.0;
		bool m_doubleHeaded = false;
		double m_length = 80.0;
	};

	/// A flat ring in the plane normal to its axis, from an inner to an outer radius around the
	/// handle's origin. Dragged, it turns the manipulator about its axis.
	class GlRotationTransformer : public GlAxisTransformerObject
	{
	public:
		explicit GlRotationTransformer(int axis);
		~GlRotationTransformer() override;

		/// Inner radius, millimetres (15 at first).
		void setInnerRadius(double radius);
		double innerRadius() const;
		/// Outer radius, millimetres (30 at first).
		void setOuterRadius(double radius);
		double outerRadius() const;

	protected:
		void appendTrianglesLocked(std::vector<Eigen::Vector3d>& positions, std::vector<Eigen::Vector3d>& normals) const override;
		std::optional<double> hitLocal(const Eigen::ParametrizedLine<double, 3>& ray) const override;
		double extentLocked() const override;

	private:
		double m_innerRadius = 15.0;
		double m_outerRadius = 30.0;
	};

	/// A sphere at the handle's origin, bound to no axis. Dragged, it moves the manipulator in
	/// the plane that faces the camera.
	class GlInPlaneTransformer : public GlAxisTransformerObject
	{
	public:
		GlInPlaneTransformer();
		~GlInPlaneTransformer() override;

		/// Millimetres (10 at first).
		void setRadius(double radius);
		double radius() const;

	protected:
		void appendTrianglesLocked(std::vector<Eigen::Vector3d>& positions, std::vector<Eigen::Vector3d>& normals) const override;
		std::optional<double> hitLocal(const Eigen::ParametrizedLine<double, 3>& ray) const override;
		double extentLocked() const override;

	private:
		double m_radius = 10.0;
	};
}
