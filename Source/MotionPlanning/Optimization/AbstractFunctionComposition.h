#pragma once
// The composition f[n-1] o ... o f[1] o f[0] of differentiable functions of any domain and
// codomain types, with the chain-rule Jacobian J[n-1] ... J[1] J[0].
//
// Values pass from member to member through `Any` junction buffers made from the members'
// codomain buffers; Jacobians through one buffer per member (a dense matrix for a dense
// member, the member's own pattern for a sparse one) and the partial products
// P[k] = J[k] ... J[0]. Everything is shaped when a member is appended and reused by every
// evaluation, so a chain of dense members allocates nothing beyond what its members
// allocate; products of sparse matrices allocate their temporaries.
//
// The chain is sparse while every member is; one dense member makes it dense for good.
// `push_back` refuses the composition itself and a member whose known domain dimension
// differs from the known codomain dimension before it (0 fits anything); it does not see
// types: a member of the wrong domain type fails its own unwrapping at evaluation.
//
// Evaluations are const but write the buffers: one thread at a time, no lock. Members are
// appended before the first evaluation and never removed.

#include "MotionPlanning/Optimization/AbstractFunction.h"

#include <Core/NotCopyable.h>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace Vantorel::Robotics::MotionPlanning::Optimization
{
	/// The untyped composition; a typed face below adds the dimensions and typed entries.
	class AbstractFunctionBaseComposition : public virtual AbstractFunctionBase, public Vantorel::Utils::NotCopyable
	{
	public:
		/// A member's Jacobian or a partial product: index 0 dense, index 1 sparse.
		using MixedMatrix = std::variant<DenseJacobian, SparseJacobian>;

		/// Empty, sparse.
		AbstractFunctionBaseComposition();
		/// Takes over all buffers and members; no cached pattern.
		AbstractFunctionBaseComposition(AbstractFunctionBaseComposition&& other);
		/// Refers to the source's members without owning any: the source must outlive the copy
		/// when it owns them. Buffers are copied; no cached pattern.
		AbstractFunctionBaseComposition(const AbstractFunctionBaseComposition& other);
		~AbstractFunctionBaseComposition() override;

		/// Appends f, which the caller keeps alive as long as the composition.
		AbstractFunctionBaseComposition& push_back(const AbstractFunctionBase& f);
		/// Appends f and owns it. A refused f is destroyed, except the composition itself,
		/// which is released (the caller handed over an object that is not its to give).
		AbstractFunctionBaseComposition& push_back(std::unique_ptr<AbstractFunctionBase> f);

		std::size_t size() const { return m_functions.size(); }
		bool empty() const { return m_functions.empty(); }

		DifferentialType differentialType() const override;
		/// Dense chain: the full codomain x domain pattern. Sparse chain: the structural product
		/// of the members' patterns. 0 x 0 for an empty chain.
		SparseJacobian differentialSparsityStructure() const override;

	protected:
		/// The last member's codomain buffer; an empty `Any` for an empty chain.
		Any codomainBufferImpl() const override;
		/// The chain's value. False, with one log line naming the failing member, as soon as a
		/// member fails; false for an empty chain.
		bool valueImpl(AnyConstRef& x, AnyRef& y) const override;
		/// The value and the composed Jacobian; J must have the composed shape.
		bool valueAndDifferentialDenseImpl(AnyConstRef& x, AnyRef& y, DenseJacobianRef& J) const override;
		/// Writes the composed Jacobian into J's stored entries and never changes J's pattern.
		/// A sparse chain fills the entries J stores (0 where the product has none) and drops
		/// product entries outside J's pattern; a dense chain needs J to hold the full,
		/// compressed pattern, otherwise false.
		bool valueAndDifferentialSparseImpl(AnyConstRef& x, AnyRef& y, SparseJacobianRef& J) const override;

		/// A member's Jacobian buffer: its pattern when sparse, a zero matrix of its shape when
		/// dense.
		static MixedMatrix getDiff(const AbstractFunctionBase& f);
		/// A view of the whole matrix; throws `std::bad_variant_access` when valueless.
		static VariantJacobianRef mixedMatrixToMixedRef(MixedMatrix& matrix);

	private:
		/// The checks and the shaping of push_back; false when f is refused (logged).
		bool append(const AbstractFunctionBase& f);
		/// Views of the junction buffers, rebuilt whenever the buffers move.
		void rebuildJunctionViews();
		/// Rows of the last member's Jacobian and columns of the first one's.
		Eigen::Index composedRows() const;
		Eigen::Index composedColumns() const;
		/// Evaluates every member with its Jacobian and forms the partial products; the last
		/// member writes into y. False (logged) when a member fails.
		bool evaluateMembersWithDifferentials(AnyConstRef& x, AnyRef& y) const;
		/// The last factor of the composed Jacobian J[n-1] B: J[0] or the last partial product.
		const MixedMatrix& rightFactor() const;

		std::vector<const AbstractFunctionBase*> m_functions;
		std::vector<std::unique_ptr<AbstractFunctionBase>> m_owned;
		std::vector<Any> m_junctions;
		mutable std::vector<MixedMatrix> m_memberJacobians;
		mutable std::vector<MixedMatrix> m_partialProducts;
		DifferentialType m_differentialType = DifferentialType::Sparse;
		mutable std::optional<SparseJacobian> m_cachedPattern;
		/// One writable and one read-only view per junction buffer, kept so that an evaluation
		/// makes no value holder of its own.
		mutable std::vector<AnyRef> m_junctionWriters;
		mutable std::vector<AnyConstRef> m_junctionReaders;
	};

	namespace Detail
	{
		/// The value holders a typed composition hands its chain, kept between calls: a view
		/// is only a pointer and a size, so a call with the same arrays as the last one (the
		/// optimiser's case) reuses it and makes no holder.
		class CompositionArgumentViews
		{
		public:
			AnyConstRef& input(const Eigen::Ref<const Eigen::VectorXd>& x);
			AnyRef& output(Eigen::Ref<Eigen::VectorXd>& y);
			AnyRef& output(double& y);

		private:
			std::optional<AnyConstRef> m_input;
			const double* m_inputData = nullptr;
			Eigen::Index m_inputSize = -1;
			std::optional<AnyRef> m_vectorOutput;
			double* m_vectorOutputData = nullptr;
			Eigen::Index m_vectorOutputSize = -1;
			std::optional<AnyRef> m_scalarOutput;
			double* m_scalarOutputData = nullptr;
		};
	}

	/// The typed compositions; only the pairs below exist.
	template <typename D, typename C>
	class AbstractFunctionComposition;

	/// R^n -> R^m as a composition: the first member takes a vector, the last one writes one.
	template <>
	class AbstractFunctionComposition<Eigen::VectorXd, Eigen::VectorXd>
		: public AbstractFunction<Eigen::VectorXd, Eigen::VectorXd>
		, public AbstractFunctionBaseComposition
	{
	public:
		/// Dimensions 0 and 0, sparse, no member.
		AbstractFunctionComposition();
		explicit AbstractFunctionComposition(std::unique_ptr<AbstractFunctionBase> f);
		AbstractFunctionComposition(AbstractFunctionComposition&& other);
		~AbstractFunctionComposition() override;

		DifferentialType differentialType() const override;
		SparseJacobian differentialSparsityStructure() const override;

	protected:
		bool valueImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y) const override;
		bool valueAndDifferentialDenseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, DenseJacobianRef& J) const override;
		bool valueAndDifferentialSparseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const override;

	private:
		Any codomainBufferImpl() const override;
		bool valueImpl(AnyConstRef& x, AnyRef& y) const override;
		bool valueAndDifferentialDenseImpl(AnyConstRef& x, AnyRef& y, DenseJacobianRef& J) const override;
		bool valueAndDifferentialSparseImpl(AnyConstRef& x, AnyRef& y, SparseJacobianRef& J) const override;

		mutable Detail::CompositionArgumentViews m_views;
	};

	/// R^n -> R as a composition: the last member writes a `double` (or a vector of length 1).
	template <>
	class AbstractFunctionComposition<Eigen::VectorXd, double>
		: public AbstractFunction<Eigen::VectorXd, double>
		, public AbstractFunctionBaseComposition
	{
	public:
		/// Dimensions 0 and 0, sparse, no member.
		AbstractFunctionComposition();
		explicit AbstractFunctionComposition(std::unique_ptr<AbstractFunctionBase> f);
		AbstractFunctionComposition(AbstractFunctionComposition&& other);
		~AbstractFunctionComposition() override;

		DifferentialType differentialType() const override;
		SparseJacobian differentialSparsityStructure() const override;

	protected:
		bool valueDoubleImpl(const Eigen::Ref<const Eigen::VectorXd>& x, double& y) const override;
		bool valueAndDifferentialDenseDoubleImpl(const Eigen::Ref<const Eigen::VectorXd>& x, double& y, DenseJacobianRef& J) const override;
		bool valueAndDifferentialSparseDoubleImpl(const Eigen::Ref<const Eigen::VectorXd>& x, double& y, SparseJacobianRef& J) const override;
		/// Through the chain's own sparse evaluation: the pattern need not be full.
		bool valueAndDifferentialSparseImpl(const Eigen::Ref<const Eigen::VectorXd>& x, Eigen::Ref<Eigen::VectorXd>& y, SparseJacobianRef& J) const override;

	private:
		Any codomainBufferImpl() const override;
		bool valueImpl(AnyConstRef& x, AnyRef& y) const override;
		bool valueAndDifferentialDenseImpl(AnyConstRef& x, AnyRef& y, DenseJacobianRef& J) const override;
		bool valueAndDifferentialSparseImpl(AnyConstRef& x, AnyRef& y, SparseJacobianRef& J) const override;

		mutable Detail::CompositionArgumentViews m_views;
	};
}
