#include "MotionPlanning/DirectKinematics.h"

#include "Model/RobotDescriptionChecks.h"

#include <Core/Log.h>

#include <kdl/chain.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainjnttojacsolver.hpp>
#include <kdl/frames.hpp>
#include <kdl/jacobian.hpp>
#include <kdl/jntarray.hpp>
#include <kdl/tree.hpp>
#include <kdl_parser/kdl_parser.hpp>

namespace Vantorel::Robotics::MotionPlanning
{
	namespace
	{
		const char* const Category = "Robotics.MotionPlanning.DirectKinematics";
	}

	/// The parsed description, its KDL tree and chain, the two solvers, and the scratch arrays
	/// of one evaluation (sized to the chain once, so that an evaluation allocates nothing).
	struct DirectKinematics::Impl
	{
		Impl(const std::string& urdfText, const std::string& baseLink, const std::string& tipLink)
			: text(urdfText)
			, base(baseLink)
			, tip(tipLink)
		{
			// The same checked reader as every robot model: a description nested too deep or
			// with too long a chain would overflow the stack of the parser or the conversion.
			try
			{
				model = DescriptionChecks::parseCheckedUrdf(text);
			}
			catch (const std::exception& e)
			{
				VANTOREL_LOG(4, Category, "Cannot load urdf");
				VANTOREL_LOG(4, Category, e.what());
				return;
			}
			tree = std::make_unique<KDL::Tree>("root");
			if (!kdl_parser::treeFromUrdfModel(*model, *tree))
			{
				// Without a tree there is no chain to take.
				tree.reset();
				VANTOREL_LOG(4, Category, "Could not get the chain " << base << "->" << tip);
				return;
			}
			if (!tree->getChain(base, tip, chain))
			{
				VANTOREL_LOG(4, Category, "Could not get the chain " << base << "->" << tip);
				chain = KDL::Chain();
				return;
			}
			position = std::make_unique<KDL::ChainFkSolverPos_recursive>(chain);
			jacobian = std::make_unique<KDL::ChainJntToJacSolver>(chain);
			joints.resize(chain.getNrOfJoints());
			jacobianScratch.resize(chain.getNrOfJoints());
			valid = true;
		}

		/// KDL's forward kinematics of q into frame. The scratch array serves a q of the chain's
		/// length; another length goes to KDL in an array of its own, for KDL's verdict.
		int solvePosition(const Eigen::Ref<const Eigen::VectorXd>& q, KDL::Frame& frame)
		{
			if (static_cast<unsigned int>(q.size()) != joints.rows())
			{
				KDL::JntArray other(static_cast<unsigned int>(q.size()));
				other.data = q;
				return position->JntToCart(other, frame, -1);
			}
			joints.data = q;
			return position->JntToCart(joints, frame, -1);
		}

		std::string text;
		std::string base;
		std::string tip;
		std::shared_ptr<urdf::ModelInterface> model;
		std::unique_ptr<KDL::Tree> tree;
		KDL::Chain chain;
		std::unique_ptr<KDL::ChainFkSolverPos_recursive> position;
		std::unique_ptr<KDL::ChainJntToJacSolver> jacobian;
		KDL::JntArray joints;
		KDL::Jacobian jacobianScratch;
		/// Whether the chain exists; without it every evaluation fails.
		bool valid = false;
	};

	namespace
	{
		void toIsometry(KDL::Frame& frame, Eigen::Isometry3d& T)
		{
			double m[16];
			frame.Make4x4(m);
			for (int i = 0; i < 4; ++i)
				for (int j = 0; j < 4; ++j)
					T.matrix()(i, j) = m[4 * i + j];
		}
	}

	DirectKinematics::DirectKinematics(const std::string& urdfText, const std::string& baseLink, const std::string& tipLink)
		: AbstractFunctionBase()
		, AbstractFunctionDenseDifferential(0, 6)
		, m_impl(std::make_unique<Impl>(urdfText, baseLink, tipLink))
	{
		domainDimensionRef() = static_cast<int>(m_impl->chain.getNrOfJoints());
	}

	DirectKinematics::DirectKinematics(const DirectKinematics& other)
		: AbstractFunctionBase(other)
		, AbstractFunctionDenseDifferential(other)
		, m_impl(std::make_unique<Impl>(other.m_impl->text, other.m_impl->base, other.m_impl->tip))
	{
	}

	DirectKinematics::~DirectKinematics() = default;

	Optimization::Any DirectKinematics::codomainBufferImpl() const
	{
		return Optimization::makeAny(Eigen::Isometry3d(Eigen::Isometry3d::Identity()));
	}

	bool DirectKinematics::valueImpl(const Eigen::Ref<const Eigen::VectorXd>& q, Eigen::Isometry3d& T) const
	{
		Impl& impl = *m_impl;
		if (!impl.valid)
			return false;
		KDL::Frame frame;
		const int error = impl.solvePosition(q, frame);
		if (error != 0)
		{
			VANTOREL_LOG(4, Category, "Failed to compute direct DirectKinematics with error " << error << " (" << impl.position->strError(error) << ")");
			return false;
		}
		toIsometry(frame, T);
		return true;
	}

	bool DirectKinematics::valueAndDifferentialDenseImpl(const Eigen::Ref<const Eigen::VectorXd>& q, Eigen::Isometry3d& T, DenseJacobianRef& J) const
	{
		Impl& impl = *m_impl;
		if (!impl.valid)
			return false;
		if (J.rows() != 6 || J.cols() != static_cast<Eigen::Index>(impl.chain.getNrOfJoints()))
			return false;
		KDL::Frame frame;
		int error = impl.solvePosition(q, frame);
		if (error != 0)
		{
			VANTOREL_LOG(4, Category, "Failed to compute direct DirectKinematics with error " << error << " (" << impl.position->strError(error) << ")");
			return false;
		}
		toIsometry(frame, T);
		// solvePosition has filled the scratch array: q has the chain's length here.
		error = impl.jacobian->JntToJac(impl.joints, impl.jacobianScratch, -1);
		if (error != 0)
		{
			VANTOREL_LOG(4, Category, "Failed to compute differential direct DirectKinematics with error " << error << " (" << impl.jacobian->strError(error) << ")");
			return false;
		}
		for (Eigen::Index i = 0; i < J.rows(); ++i)
			for (Eigen::Index j = 0; j < J.cols(); ++j)
				J(i, j) = impl.jacobianScratch(static_cast<unsigned int>(i), static_cast<unsigned int>(j));
		return true;
	}

	PolynomialDirectKinematics::PolynomialDirectKinematics(const std::string& urdfText, const std::string& baseLink, const std::string& tipLink, std::size_t intervals, std::size_t points)
		: AbstractFunctionBase()
		, PolynomialLift(std::make_unique<DirectKinematics>(urdfText, baseLink, tipLink), intervals, points)
	{
	}

	PolynomialDirectKinematics::~PolynomialDirectKinematics() = default;
}
